// vestrilo-devstore-trailer OUT.webm: records the demo trailer, three seconds of a bouncing
// moon in VP8 and WebM, with the GStreamer that WebKitGTK already brings (its test source, its
// VP8 encoder and its WebM muxer), so that no video is kept in the source tree.
//
// GStreamer is loaded by name at run time: the build needs none of its development files, and a
// machine whose GStreamer lacks the VP8 encoder still builds: the program then says why on
// standard error and exits 0 without a file, and the store has no trailer to serve.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// The few entry points used, with GStreamer's own signatures over opaque pointers.
using Init = void (*)(int*, char***);
using ParseLaunch = void* (*)(const char*, void**);
using SetState = int (*)(void*, int);
using GetBus = void* (*)(void*);
using TimedPopFiltered = void* (*)(void*, std::uint64_t, int);
using Unref = void (*)(void*);

constexpr int kStateNull = 1;
constexpr int kStatePlaying = 4;
constexpr int kMessageEos = 1 << 0;
constexpr int kMessageError = 1 << 1;
constexpr std::uint64_t kTenthOfASecond = 100'000'000;  // nanoseconds
constexpr int kPatience = 600;                          // tenths: a minute at most

int without_trailer(const std::string& why) {
    std::fprintf(stderr, "vestrilo-devstore-trailer: no trailer: %s\n", why.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vestrilo-devstore-trailer OUT.webm\n");
        return 2;
    }
    void* gst = dlopen("libgstreamer-1.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (gst == nullptr) return without_trailer(dlerror());
    const auto init = reinterpret_cast<Init>(dlsym(gst, "gst_init"));
    const auto parse = reinterpret_cast<ParseLaunch>(dlsym(gst, "gst_parse_launch"));
    const auto set_state = reinterpret_cast<SetState>(dlsym(gst, "gst_element_set_state"));
    const auto get_bus = reinterpret_cast<GetBus>(dlsym(gst, "gst_element_get_bus"));
    const auto pop = reinterpret_cast<TimedPopFiltered>(dlsym(gst, "gst_bus_timed_pop_filtered"));
    const auto unref = reinterpret_cast<Unref>(dlsym(gst, "gst_object_unref"));
    const auto unref_message = reinterpret_cast<Unref>(dlsym(gst, "gst_mini_object_unref"));
    if (!init || !parse || !set_state || !get_bus || !pop || !unref || !unref_message)
        return without_trailer("GStreamer lacks an entry point");

    const std::filesystem::path out = argv[1];
    const std::filesystem::path partial = out.string() + ".part";
    std::filesystem::create_directories(out.parent_path());
    init(nullptr, nullptr);
    const std::string pipeline =
        "videotestsrc num-buffers=90 pattern=ball ! "
        "video/x-raw,width=640,height=360,framerate=30/1 ! vp8enc deadline=1 ! webmmux ! "
        "filesink location=\"" +
        partial.string() + "\"";
    void* error = nullptr;
    void* element = parse(pipeline.c_str(), &error);
    if (element == nullptr || error != nullptr)
        return without_trailer("this GStreamer cannot encode VP8 into WebM");
    void* bus = get_bus(element);
    set_state(element, kStatePlaying);
    bool done = false;
    bool failed = false;
    for (int tenth = 0; tenth < kPatience && !done && !failed; ++tenth) {
        if (void* message = pop(bus, 0, kMessageError)) {
            unref_message(message);
            failed = true;
        } else if (void* end = pop(bus, kTenthOfASecond, kMessageEos)) {
            unref_message(end);
            done = true;
        }
    }
    set_state(element, kStateNull);
    unref(bus);
    unref(element);
    if (!done) {
        std::filesystem::remove(partial);
        return without_trailer(failed ? "the pipeline failed" : "the pipeline took too long");
    }
    std::filesystem::rename(partial, out);
    return 0;
}
