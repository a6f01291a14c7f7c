#include "dispatch_args.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vestrilo::app::dispatch {

Arguments::Arguments(std::string_view command, Payload payload) : command_(command) {
    if (std::holds_alternative<shell::BytesPayload>(payload)) {
        form_ = Form::bytes;
        return;
    }
    text_ = std::move(std::get<shell::JsonPayload>(payload).text);
    base::json::Reader reader(std::string_view{text_});
    const auto taken = [&]() -> base::json::Result<void> {
        const auto kind = reader.peek();
        if (!kind) return tl::unexpected(kind.error());
        if (*kind != base::json::Kind::object) return tl::unexpected(base::json::Error{});
        if (auto open = reader.begin_object(); !open) return open;
        while (true) {
            const auto key = reader.next_key();
            if (!key) return tl::unexpected(key.error());
            if (!*key) break;
            std::string name(**key);  // the view dies with the next read
            const auto value = reader.capture_value();
            if (!value) return tl::unexpected(value.error());
            values_.insert_or_assign(std::move(name), *value);
        }
        return reader.finish();
    }();
    if (taken) {
        form_ = Form::object;
    } else {
        values_.clear();
    }
}

Decoded<std::optional<std::string_view>> Arguments::value_text(std::string_view key,
                                                               bool may_be_absent) const {
    if (form_ == Form::bytes) {
        return tl::unexpected(invalid(
            key, fmt::format("command {} expected a value for key {} but the IPC call used a "
                             "bytes payload",
                             command_, key)));
    }
    if (const auto found = values_.find(key); found != values_.end()) return found->second;
    if (may_be_absent) return std::optional<std::string_view>();
    return tl::unexpected(missing(key));
}

std::string Arguments::invalid(std::string_view key, std::string_view detail) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail);
}

std::string Arguments::missing(std::string_view key) const {
    return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

}  // namespace vestrilo::app::dispatch
