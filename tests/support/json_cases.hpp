// Table-driven checks of the record codec, shared by every library whose
// records have JSON forms: each row either reads, and its compact re-write
// must be `written`, or fails with exactly `error`, position included.
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include <vestrilo/base/json.hpp>

namespace vestrilo::test {

struct JsonCase {
    const char* name;
    std::string_view input;
    std::string_view written;
    std::string_view error;  // empty: the row must read
};

template <class T>
void check_reads(const std::vector<JsonCase>& cases) {
    namespace json = vestrilo::base::json;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto value = json::read<T>(c.input);
        if (c.error.empty()) {
            if (!value) {
                ADD_FAILURE() << "refused: " << value.error().text();
                continue;
            }
            EXPECT_EQ(json::write_compact(*value), c.written);
        } else {
            if (value) {
                ADD_FAILURE() << "read as " << json::write_compact(*value);
                continue;
            }
            EXPECT_EQ(value.error().text(), c.error);
        }
    }
}

}  // namespace vestrilo::test
