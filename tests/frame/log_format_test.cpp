/*
 * Checks the log text helpers. formatLog fills printf-like verbs from a list of mixed values, in
 * order. quoteText wraps text in double quotes, escaping control characters, quotes, backslashes
 * and invalid UTF-8 bytes while leaving accented letters as they are. shortDuration turns a
 * nanosecond count, rounded to milliseconds, into compact text.
 */
#include "frame/log_format.h"

#include <gtest/gtest.h>

using namespace vorla;
using namespace std::chrono_literals;

TEST(LogFormat, VerbsSubstituteInOrder) {
    EXPECT_EQ(formatLog("START version=%s os=%s arch=%s secure_store=%q local_api=%s",
                        {"1.6.42", "windows", "amd64", "Windows DPAPI / Current User", "127.0.0.1:47960"}),
              "START version=1.6.42 os=windows arch=amd64 secure_store=\"Windows DPAPI / Current User\" "
              "local_api=127.0.0.1:47960");
    // %% writes a single percent sign and uses no value, %v prints the Error's message, and %s
    // also accepts an unsigned number.
    EXPECT_EQ(formatLog("a=%d b=%t c=%v d=%s e=%%", {-42, true, Error("boom"), 7u}), "a=-42 b=true c=boom d=7 e=%");
    // A verb with no value left is written as %!s(MISSING) rather than failing the whole call.
    EXPECT_EQ(formatLog("x=%s y=%s", {"only"}), "x=only y=%!s(MISSING)");
}

TEST(LogFormat, QuoteEscapesControlsKeepsAccents) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", "\"\""},
        {"clé détectée", "\"clé détectée\""},
        {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {"say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
        {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
        {"bad\xff\xc3", "\"bad\\xff\\xc3\""},
        {"l'authentification $x `y`", "\"l'authentification $x `y`\""},
    };
    // Invalid UTF-8 bytes such as a lone \xff or a truncated \xc3 are escaped as \xNN, as controls
    // are, while shell characters like $ and ` pass through unchanged.
    for (const auto& c : cases) EXPECT_EQ(quoteText(c.in), c.out) << c.in;
}

TEST(LogFormat, ShortDurations) {
    struct Case {
        std::chrono::nanoseconds d;
        const char* text;
    } cases[] = {
        {0ns, "0s"},          {400us, "0s"},       {500us, "1ms"},           {12ms, "12ms"},
        {999ms, "999ms"},     {1s, "1s"},          {1500ms, "1.5s"},         {2s, "2s"},
        {1s + 20ms, "1.02s"}, {62345ms, "1m2.345s"}, {60s, "1m0s"},         {3600s + 3s, "1h0m3s"},
        {999'500us, "1s"},
    };
    // Rounding is to the nearest millisecond before formatting: 400us gives 0s, 500us gives 1ms,
    // and 999500us becomes 1000ms, printed as 1s. 62345ms splits into 1m and 2.345s, and trailing
    // zeros are dropped, so 1500ms gives 1.5s.
    for (const auto& c : cases) EXPECT_EQ(shortDuration(c.d), c.text) << c.d.count();
}
