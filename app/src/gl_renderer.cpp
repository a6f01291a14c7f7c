// The renderer's name from the graphics driver itself. The web view masks the name WebGL gives
// (WebKit answers a fixed placeholder whatever the driver), and no setting of this WebKitGTK
// lifts that, so the launcher asks the driver through a surfaceless EGL context of its own.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include "vestrilo/app/hardware_report.hpp"

namespace vestrilo::app {

std::optional<std::string> native_gl_renderer() {
    const auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_display == nullptr) return std::nullopt;
    EGLDisplay display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) != EGL_TRUE) {
        return std::nullopt;
    }
    std::optional<std::string> renderer;
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    if (eglBindAPI(EGL_OPENGL_ES_API) == EGL_TRUE) {
        EGLContext context =
            eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        if (context != EGL_NO_CONTEXT) {
            if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE) {
                if (const auto* name = glGetString(GL_RENDERER); name != nullptr) {
                    renderer = std::string(reinterpret_cast<const char*>(name));
                }
                eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            }
            eglDestroyContext(display, context);
        }
    }
    eglTerminate(display);
    return renderer;
}

}  // namespace vestrilo::app
