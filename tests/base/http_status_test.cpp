#include "vestrilo/base/http_status.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vestrilo::base {
namespace {

TEST(ReasonPhrase, NamesEveryStandardStatusInTheLaunchersWording) {
    struct Case {
        std::uint16_t status;
        const char* phrase;
    };
    const Case cases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {103, "Early Hints"},
        {200, "OK"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {206, "Partial Content"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {413, "Payload Too Large"},
        {416, "Range Not Satisfiable"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {503, "Service Unavailable"},
        {505, "HTTP Version Not Supported"},
        {511, "Network Authentication Required"},
        // Reserved or unassigned: no phrase.
        {0, ""},
        {104, ""},
        {299, ""},
        {306, ""},
        {419, ""},
        {509, ""},
        {599, ""},
        {600, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(reason_phrase(c.status), c.phrase);
    }
}

TEST(ReasonPhrase, CoversTheRangesThatHavePhrases) {
    // 100-103, 200-208, 226, 300-305, 307, 308, 400-418, 421-426, 428, 429, 431, 451, 500-508,
    // 510, 511: nothing more, nothing less.
    const auto named = [](unsigned status) {
        const auto in = [status](unsigned from, unsigned to) {
            return status >= from && status <= to;
        };
        return in(100, 103) || in(200, 208) || status == 226 || in(300, 305) || status == 307 ||
               status == 308 || in(400, 418) || in(421, 426) || status == 428 || status == 429 ||
               status == 431 || status == 451 || in(500, 508) || status == 510 || status == 511;
    };
    for (unsigned status = 0; status < 1000; ++status) {
        SCOPED_TRACE(status);
        EXPECT_EQ(!reason_phrase(static_cast<std::uint16_t>(status)).empty(), named(status));
    }
}

}  // namespace
}  // namespace vestrilo::base
