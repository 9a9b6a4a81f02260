// The sample image that the README runs the tool on: two packages, an
// interface and two classes with fields, static values, code with a
// try/catch, and debug info with positions and locals.
#pragma once

#include "support/image_builder.h"

kivtest::BuiltImage buildSampleImage();
