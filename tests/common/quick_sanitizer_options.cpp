// Leak checking of the Qt Quick test binaries under AddressSanitizer; compiled into each of them.
//
// Qt 6.4's software scene graph (the offscreen platform) keeps the images and textures of every
// distinct image it has shown, the action icons among them, until after the leak check; they show
// up as leaks of Qt's own. They are recognised by Qt's image loading and texture upload frames,
// which only a full unwind sees: Qt's libraries are built without frame pointers.

extern "C" {

const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

const char* __lsan_default_suppressions() {
    return "leak:QQuickPixmap::load\n"
           "leak:QSGRenderContext::textureForFactory\n";
}

}  // extern "C"
