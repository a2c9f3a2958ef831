/*
 * Feeds COM option texts to ParseComOptions and compares the outcome with settings worked out by
 * hand. Accepted texts are described by what they change in a default ComOptions, refused texts
 * must yield no value, and a last table hands the parsed settings on to ComOptionsAcceptable.
 * Reading and judging are separate stages: a speed of 19200 is read without complaint and turned
 * down only by the second stage.
 */
#include "services/com_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kald {
namespace {

// Applying differs to a default ComOptions gives the whole expected result, so a field that a row
// leaves out is checked to be still at its default.
struct Accepted {
    std::string text;
    std::function<void(ComOptions&)> differs;  // how the result differs from the defaults
};

// The settings the program's own two texts give.
void ProgramLine(ComOptions& o) {
    o.speed = 9600;
    o.parity = 'N';
    o.dataBits = 8;
    // Stop bits are held doubled, so that one and a half stays a whole number: 1 is held as 2, 1.5
    // as 3 and 2 as 4.
    o.stopBitsTimes2 = 2;
    o.rtsFlag = true;
    // The zero comes from RS alone in one text and from CS0 in the other. BIN needs no line here,
    // because binary is already on by default.
    o.ctsTimeout = 0;
}

TEST(ComOptionsTest, AcceptedTextsGiveTheirSettings) {
    // The defaults are 300, even parity, 7 data bits and one stop bit, so a text that spells them
    // out changes nothing, and an empty positional field keeps its default. Without OP the open
    // time-out is ten times the larger of the DSR and CD times, capped at 65535: CD3000 with DS100
    // gives 30000, while CD7000 would give 70000 and becomes 65535.
    const Accepted cases[] = {
        {"COM1:", [](ComOptions&) {}},
        {"COM1:9600,N,8,1,BIN,RS", ProgramLine},
        {"COM1:9600,N,8,1,BIN,CS0,RS", ProgramLine},
        {"com1:9600,n,8,1,bin,rs", ProgramLine},
        {" COM1: 9600 , N , 8 , 1 , BIN , RS ", ProgramLine},
        {"COM1:\t9600,\tN,8,1,\tBIN,\tRS\t", ProgramLine},
        {"COM1:1200", [](ComOptions& o) { o.speed = 1200; }},
        {"COM1:,,8", [](ComOptions& o) { o.dataBits = 8; }},
        {"COM1:2400,O,7,2,ASC", [](ComOptions& o) { o.speed = 2400; o.parity = 'O'; o.stopBitsTimes2 = 4; o.binary = false; }},
        {"COM1:9600,E,7,1.5", [](ComOptions& o) { o.speed = 9600; o.stopBitsTimes2 = 3; }},
        // Slow lines default to two stop bits, one and a half with 5 data bits.
        {"COM1:75", [](ComOptions& o) { o.speed = 75; o.stopBitsTimes2 = 4; }},
        {"COM1:110,N,5", [](ComOptions& o) { o.speed = 110; o.parity = 'N'; o.dataBits = 5; o.stopBitsTimes2 = 3; }},
        {"COM1:75,N,5,1", [](ComOptions& o) { o.speed = 75; o.parity = 'N'; o.dataBits = 5; }},
        {"COM1:150", [](ComOptions& o) { o.speed = 150; }},
        // Mark and space parity are read here and refused at set-up.
        {"COM1:300,M", [](ComOptions& o) { o.parity = 'M'; }},
        // "RS" clears the CTS time-out only when no "CS" is given, before it or after it.
        {"COM1:300,E,7,1,RS,CS500", [](ComOptions& o) { o.rtsFlag = true; o.ctsTimeout = 500; }},
        {"COM1:300,E,7,1,CS200,RS", [](ComOptions& o) { o.rtsFlag = true; o.ctsTimeout = 200; }},
        {"COM1:300,E,7,1,CS,RS", [](ComOptions& o) { o.rtsFlag = true; o.ctsTimeout = 0; }},
        // The open time-out follows DSR and CD unless given; "OP" alone is 10000.
        {"COM1:300,E,7,1,DS", [](ComOptions& o) { o.dsrTimeout = 0; o.openTimeout = 0; }},
        {"COM1:300,E,7,1,CD3000,DS100", [](ComOptions& o) { o.cdTimeout = 3000; o.dsrTimeout = 100; o.openTimeout = 30000; }},
        {"COM1:300,E,7,1,CD7000", [](ComOptions& o) { o.cdTimeout = 7000; o.openTimeout = 65535; }},
        {"COM1:300,E,7,1,OP", [](ComOptions& o) { o.openTimeout = 10000; }},
        {"COM1:300,E,7,1,OP5,DS9000", [](ComOptions& o) { o.openTimeout = 5; o.dsrTimeout = 9000; }},
        {"COM1:300,E,7,1,CS 250", [](ComOptions& o) { o.ctsTimeout = 250; }},
        {"COM1:300,E,7,1,RB0,TB0", [](ComOptions&) {}},
        {"COM1:300,E,7,1,RB100,TB64", [](ComOptions& o) { o.rxBufferSize = 100; o.txBufferSize = 64; }},
        {"COM1:300,E,7,1,LF,PE", [](ComOptions& o) { o.lineFeed = true; o.parityCheck = true; }},
        {"COM1:300,E,7,1,DS65535", [](ComOptions& o) { o.dsrTimeout = 65535; o.openTimeout = 65535; }},
        {"COM1:300,E,7,1,DS00042", [](ComOptions& o) { o.dsrTimeout = 42; o.openTimeout = 420; }},
        {"COM1:65535", [](ComOptions& o) { o.speed = 65535; }},
    };
    for (const auto& c : cases) {
        ComOptions expected;
        c.differs(expected);
        auto parsed = ParseComOptions(c.text);
        // A refused text must end the test here, since the next line dereferences the optional.
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, expected) << c.text;
    }
}

TEST(ComOptionsTest, RefusedTexts) {
    // Near misses of the accepted texts. Options begin only after the four positional fields, so
    // BIN in the place of the stop bits is refused. An empty field is refused among the options
    // though it is allowed before them, numbers end at 65535, and BIN and ASC exclude each other
    // and may not be repeated.
    const char* cases[] = {
        "",
        "COM1",
        "COM2:9600",
        "AUX:9600",
        "COM1:-9600",
        "COM1:96O0",
        "COM1:65536",
        "COM1:9600;N",
        "COM1:9600,X",
        "COM1:9600,NO",
        "COM1:9600,N,4",
        "COM1:9600,N,9",
        "COM1:9600,N,8,3",
        "COM1:9600,N,8,1.6",
        "COM1:9600,N,8,0",
        "COM1:9600,N,8,1,",
        "COM1:9600,N,8,1,,RS",
        "COM1:9600,N,8,BIN",
        "COM1:9600,N,8,1,XX",
        "COM1:9600,N,8,1,R",
        "COM1:9600,N,8,1,RS5",
        "COM1:9600,N,8,1,RS X",
        "COM1:9600,N,8,1,RSX",
        "COM1:9600,N,8,1,BIT",
        "COM1:9600,N,8,1,BINARY",
        "COM1:9600,N,8,1,ASCII",
        "COM1:9600,N,8,1,AS",
        "COM1:9600,N,8,1,BIN,ASC",
        "COM1:9600,N,8,1,BIN,BIN",
        "COM1:9600,N,8,1,ASC,RS,ASC",
        "COM1:9600,N,8,1,DS65536",
        "COM1:9600,N,8,1,RB99999",
        "COM1:9600,N,8,1,CS-1",
        "COM1:9600,N,8,1,RS;CS0",
    };
    for (const char* text : cases) EXPECT_FALSE(ParseComOptions(text).has_value()) << text;
}

TEST(ComOptionsTest, CombinationCheck) {
    // The accepted speeds are single values and not a range: 110 is turned down although 75 and
    // 150 on either side of it pass.
    const struct {
        const char* text;
        bool acceptable;
    } cases[] = {
        {"COM1:", true},  // 300, even parity, 7 data bits
        {"COM1:75,N,8", true},     {"COM1:150,N,8", true},  {"COM1:300,N,8", true},
        {"COM1:600,N,8", true},    {"COM1:1200,N,8", true}, {"COM1:2400,N,8", true},
        {"COM1:4800,N,8", true},   {"COM1:9600,N,8", true}, {"COM1:9600,O,7", true},
        {"COM1:9600,E,7,2", true}, {"COM1:9600,N,5", true},
        {"COM1:9600,E,8,1", false},  // 8 data bits leave no room for a parity bit
        {"COM1:9600,O,8", false},
        {"COM1:9600,M,7", false},
        {"COM1:9600,S,7", false},
        {"COM1:19200,N,8,1", false},
        {"COM1:110,N,8", false},
        {"COM1:0,N,8", false},
        {"COM1:9601,N,8", false},
    };
    for (const auto& c : cases) {
        auto parsed = ParseComOptions(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(ComOptionsAcceptable(*parsed), c.acceptable) << c.text;
    }
}

}  // namespace
}  // namespace kald
