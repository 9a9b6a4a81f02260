// Expected texts written as the output reads: a template in which {name}
// stands for a value that only the run knows (a path, an offset, a checksum,
// a text too long or too odd to write out).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

using TemplateValues = std::map<std::string, std::string, std::less<>>;

// The template with each {name} that `values` holds replaced by its value,
// in one pass: a value is not searched for places of its own. Braces around
// any other text stay as they stand, so register lists such as {v0, v1}
// need no escape. A value that the template has no place for fails the test.
inline std::string fill(std::string_view text, const TemplateValues& values) {
    std::string out;
    out.reserve(text.size());
    std::set<std::string_view> used;
    size_t i = 0;
    while (i < text.size()) {
        const size_t open = text.find('{', i);
        if (open == std::string_view::npos) break;
        const size_t close = text.find('}', open + 1);
        if (close == std::string_view::npos) break;
        out.append(text, i, open - i);
        const std::string_view name = text.substr(open + 1, close - open - 1);
        const auto value = values.find(name);
        if (value == values.end()) {
            out += '{';
            i = open + 1;
            continue;
        }
        out += value->second;
        used.insert(value->first);
        i = close + 1;
    }
    out.append(text, i);
    for (const auto& [name, value] : values) {
        if (used.count(name) == 0) ADD_FAILURE() << "the template has no place {" << name << "}";
    }
    return out;
}
