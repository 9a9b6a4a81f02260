/*
 * Assembles a three-class image in memory, with method bodies written by hand as 16-bit code
 * units. Each helper adds one class to the same builder, and build() turns the whole into bytes at
 * the end. Index operands stand as 0 in the units, and the calls to methodAt, fieldAt and typeAt
 * name the reference that belongs at a given unit position. Moving an instruction therefore means
 * moving those positions, the debug addresses and the try range with it.
 */
#include "support/sample_image.h"

using namespace kiv::model;

using namespace kivtest;

namespace {

constexpr const char* kObject = "Lkarn/lang/Object;";
constexpr const char* kShape = "Lcom/example/shapes/Shape;";
constexpr const char* kSquare = "Lcom/example/shapes/Square;";
constexpr const char* kMain = "Lcom/example/app/Main;";

const MethodRef kObjectInit{kObject, "<init>", {"V", {}}};

void addShape(ImageBuilder& b) {
    ClassDef& shape = b.addClass(kShape, kAccPublic | kAccInterface | kAccAbstract);
    shape.superclass = kObject;
    shape.sourceFile = "Shape.karn";
    shape.virtualMethod("area", protoOf("()I"), kAccPublic | kAccAbstract);
}

void addSquare(ImageBuilder& b) {
    ClassDef& square = b.addClass(kSquare, kAccPublic | kAccFinal);
    square.superclass = kObject;
    square.interfaces = {kShape};
    square.sourceFile = "Square.karn";
    square.staticField("NAME", "Lkarn/lang/String;", kAccPublic | kAccFinal)
        .staticField("count", "I", kAccPrivate)
        .instanceField("side", "I", kAccPrivate | kAccFinal);
    // In field order: NAME, count.
    square.staticValues = {EncodedValue::ofString("square"), EncodedValue::ofInt(0)};

    const FieldRef side{kSquare, "side", "I"};
    // On entry v0 holds the new object and v1 the int argument. The operand positions are the
    // second units of their instructions: 1 for the invoke at 0, and 4 for the iput at 3.
    CodeDef init;
    init.registers = 2;
    init.outs = 1;
    init.insns = {
        0x1070, 0x0000, 0x0000,  // 0: invoke-direct {v0}, Lkarn/lang/Object;.<init>:()V
        0x0159, 0x0000,          // 3: iput v1, v0, side
        0x000e,                  // 5: return-void
    };
    init.methodAt(1, kObjectInit).fieldAt(4, side);
    init.debugInfo = DebugInfo{.lineStart = 7, .parameterNames = {"side"}};
    init.debugInfo->position(0, 7).position(3, 8).position(5, 9);
    square.directMethod("<init>", protoOf("(I)V"), kAccPublic | kAccConstructor, init);

    CodeDef area;
    area.registers = 2;
    area.insns = {
        0x1052, 0x0000,  // 0: iget v0, v1, side
        0x00b2,          // 2: mul-int/2addr v0, v0
        0x000f,          // 3: return v0
    };
    area.fieldAt(1, side);
    area.debugInfo = DebugInfo{.lineStart = 13};
    // The local starts at address 3 because v0 holds the product only after the multiplication at
    // 2; before that it is the loaded side.
    area.debugInfo->position(0, 13).advancePc(3).startLocal(0, "result", "I").position(3, 14);
    square.virtualMethod("area", protoOf("()I"), kAccPublic, area);
}

void addMain(ImageBuilder& b) {
    ClassDef& main = b.addClass(kMain);
    main.superclass = kObject;
    main.sourceFile = "Main.karn";
    main.staticField("TAG", "Lkarn/lang/String;", kAccPrivate | kAccFinal);
    main.staticValues = {EncodedValue::ofString("sample")};

    CodeDef init;
    init.insns = {
        0x1070, 0x0000, 0x0000,  // 0: invoke-direct {v0}, Lkarn/lang/Object;.<init>:()V
        0x000e,                  // 3: return-void
    };
    init.outs = 1;
    init.methodAt(1, kObjectInit);
    init.debugInfo = DebugInfo{.lineStart = 3};
    init.debugInfo->position(0, 3);
    main.directMethod("<init>", protoOf("()V"), kAccPublic | kAccConstructor, init);

    CodeDef run;
    run.registers = 3;
    run.outs = 2;
    // In 0x3112 the low byte 0x12 is the opcode, the next nibble 1 the register and the top nibble
    // 3 the literal. In 0x2070 the top nibble 2 counts the arguments, which 0x0010 lists lowest
    // nibble first: v0, v1.
    run.insns = {
        0x0022, 0x0000,          // 0: new-instance v0, Square
        0x3112,                  // 2: const/4 v1, #3
        0x2070, 0x0000, 0x0010,  // 3: invoke-direct {v0, v1}, Square.<init>:(I)V
        0x106e, 0x0000, 0x0000,  // 6: invoke-virtual {v0}, Square.area:()I
        0x010a,                  // 9: move-result v1
        0x000e,                  // 10: return-void
        0x000d,                  // 11: move-exception v0
        0x000e,                  // 12: return-void
    };
    run.typeAt(1, kSquare)
        .methodAt(4, {kSquare, "<init>", protoOf("(I)V")})
        .methodAt(7, {kSquare, "area", protoOf("()I")});
    // The typed catch and the catch-all share address 11, the move-exception. The try covers units
    // 0 to 9, so the return at 10 lies outside it.
    run.handlers = {{.catches = {{"Lkarn/lang/ArithmeticException;", 11}}, .catchAll = 11}};
    run.tries = {{.startAddr = 0, .insnCount = 10, .handler = 0}};
    run.debugInfo = DebugInfo{.lineStart = 5, .parameterNames = {"args"}};
    // Each local starts where its register is first valid: shape at 6, after the constructor call,
    // and area at 10, after move-result. From 11 on v0 holds the exception instead.
    run.debugInfo->position(0, 5)
        .position(6, 6)
        .startLocal(0, "shape", kSquare)
        .position(10, 7)
        .startLocal(1, "area", "I")
        .position(11, 9)
        .startLocal(0, "e", "Lkarn/lang/ArithmeticException;");
    main.directMethod("main", protoOf("([Lkarn/lang/String;)V"), kAccPublic | kAccStatic, run);
}

}  // namespace

BuiltImage buildSampleImage() {
    ImageBuilder b;
    addShape(b);
    addSquare(b);
    addMain(b);
    return b.build();
}
