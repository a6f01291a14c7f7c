// Owning holders for the C handles of GLib, GTK and WebKit.
//
// `Ref<T>` holds one reference on a reference-counted object and drops it when it goes away.
// GObjects use g_object_ref/g_object_unref; the few boxed types that count references their own
// way say so in `RefTraits`. None of these may be dropped off the main thread when the object
// belongs to GTK or WebKit: the holders that cross threads post their release to the main loop.
#pragma once

#include <glib-object.h>
#include <glib.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

namespace vestrilo::shell::gtk {

template <class T>
struct RefTraits {
    static void ref(T* object) { g_object_ref(object); }
    static void unref(T* object) { g_object_unref(object); }
};

template <>
struct RefTraits<WebKitScriptMessageReply> {
    static void ref(WebKitScriptMessageReply* reply) { webkit_script_message_reply_ref(reply); }
    static void unref(WebKitScriptMessageReply* reply) { webkit_script_message_reply_unref(reply); }
};

template <>
struct RefTraits<WebKitUserScript> {
    static void ref(WebKitUserScript* script) { webkit_user_script_ref(script); }
    static void unref(WebKitUserScript* script) { webkit_user_script_unref(script); }
};

// A floating variant is sunk (g_variant_ref_sink) before it is adopted.
template <>
struct RefTraits<GVariant> {
    static void ref(GVariant* variant) { g_variant_ref(variant); }
    static void unref(GVariant* variant) { g_variant_unref(variant); }
};

template <class T>
class Ref {
  public:
    Ref() = default;
    // Takes over a reference the caller owns (a "transfer full" return value).
    static Ref adopt(T* object) {
        Ref ref;
        ref.object_ = object;
        return ref;
    }
    // Adds a reference of its own.
    static Ref share(T* object) {
        if (object) RefTraits<T>::ref(object);
        return adopt(object);
    }

    ~Ref() { reset(); }
    Ref(const Ref& other) : object_(other.object_) {
        if (object_) RefTraits<T>::ref(object_);
    }
    Ref& operator=(const Ref& other) {
        Ref copy(other);
        std::swap(object_, copy.object_);
        return *this;
    }
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }

    void reset() {
        if (T* object = std::exchange(object_, nullptr)) RefTraits<T>::unref(object);
    }
    // Gives the reference up without dropping it: for the few places that must not touch the
    // object off the main thread once the main loop is gone.
    void leak() noexcept { object_ = nullptr; }
    [[nodiscard]] T* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

  private:
    T* object_ = nullptr;
};

struct GErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(void* memory) const noexcept { g_free(memory); }
};
using CharPtr = std::unique_ptr<char, GFree>;

struct GStrvFree {
    void operator()(char** strings) const noexcept { g_strfreev(strings); }
};
using StrvPtr = std::unique_ptr<char*, GStrvFree>;

}  // namespace vestrilo::shell::gtk
