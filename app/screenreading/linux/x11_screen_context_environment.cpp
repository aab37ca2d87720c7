// X11 window reads and Tesseract recognition.
#include "app/screenreading/linux/x11_screen_context_environment.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <fstream>
#include <mutex>

#include "app/runtime/linux/x11_active_window.h"
#include "app/runtime/linux/x11_connection.h"
#include "app/runtime/linux/x11_window_property.h"
#include "app/text/character_class.h"
#include "app/text/unicode_text.h"

namespace orvel::screenreading {

namespace {

// Xlib reports a vanished window through the process-wide error handler; a read notes it instead of
// letting Xlib end the process.
thread_local bool xErrorSeen = false;
// Xlib ignores the returned value. The flag stays set until a reader clears it, so a read clears
// it before its request and looks at it afterwards.
int noteXError(Display*, XErrorEvent*) {
    xErrorSeen = true;
    return 0;
}

// One X connection for the length of a scope: each public read opens its own and closes it on
// every return path. get() is null when the display cannot be opened, so callers test it first.
class DisplayConnection {
public:
    DisplayConnection() {
        static std::once_flag once;
        // The thread set-up and the error handler belong to the whole process, so they are done
        // once, before the first connection here is opened.
        std::call_once(once, [] {
            runtime::x11::initThreads();
            XSetErrorHandler(noteXError);
        });
        display_ = runtime::x11::openDisplay();
    }
    ~DisplayConnection() {
        if (display_) XCloseDisplay(display_);
    }
    Display* get() const { return display_; }

private:
    Display* display_ = nullptr;
};

using runtime::x11::windowProcess;
using runtime::x11::windowTitle;

// Despite the name, the item type is the caller's choice: onScreenWindows() asks for XA_WINDOW.
// XInternAtom with False creates a missing atom instead of failing.
std::vector<unsigned long> cardinalList(Display* d, Window w, const char* name, Atom type) {
    return runtime::x11::listProperty(d, w, XInternAtom(d, name, False), type, 4096);
}

// The window's class name wins. Without one, the process name from /proc stands in, which Linux
// cuts to 15 characters. With neither, the result is empty.
std::optional<std::string> ownerName(Display* d, Window w, std::optional<std::int32_t> pid) {
    std::optional<std::string> name = runtime::x11::windowClass(d, w).name;
    if (!name && pid) {
        std::ifstream comm("/proc/" + std::to_string(*pid) + "/comm");
        std::string line;
        if (std::getline(comm, line) && !line.empty()) name = line;
    }
    return name;
}

// The frame is empty when the window has gone. The two optional outputs are written only on
// success, so callers give them a starting value.
std::optional<ScreenRect> windowFrame(Display* d, Window w, bool* viewable = nullptr,
                                      bool* overrideRedirect = nullptr) {
    // An error left over from an earlier request would otherwise make this window look gone.
    xErrorSeen = false;
    const auto placement = runtime::x11::windowPlacement(d, w);
    if (!placement || xErrorSeen) return std::nullopt;
    if (viewable) *viewable = placement->viewable;
    if (overrideRedirect) *overrideRedirect = placement->overrideRedirect;
    return ScreenRect{static_cast<double>(placement->x), static_cast<double>(placement->y),
                      static_cast<double>(placement->width), static_cast<double>(placement->height)};
}

// Copies the pixels into a new Pix that the caller must destroy; the image stays the caller's.
// Null means that Leptonica could not allocate it.
Pix* pixFromImage(XImage* image) {
    Pix* pix = pixCreate(image->width, image->height, 32);
    if (!pix) return nullptr;
    l_uint32* data = pixGetData(pix);
    const l_int32 wpl = pixGetWpl(pix);
    for (int y = 0; y < image->height; ++y) {
        // wpl counts 32-bit words and a pixel here is one word, so row + x is the pixel at column
        // x.
        l_uint32* row = data + y * wpl;
        for (int x = 0; x < image->width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            // The shifts go with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: pixel
            // 0x336699 gives 0x33, 0x66 and 0x99.
            const l_int32 r = static_cast<l_int32>((p & image->red_mask) >> 16);
            const l_int32 g = static_cast<l_int32>((p & image->green_mask) >> 8);
            const l_int32 b = static_cast<l_int32>(p & image->blue_mask);
            composeRGBPixel(r, g, b, row + x);
        }
    }
    return pix;
}

}  // namespace

// The mutex guards both the engine and the failure mark. A failed load is remembered, so later
// reads return without lines at once instead of trying the load again.
struct ScreenTextRecognizer::State {
    std::mutex mutex;
    std::unique_ptr<tesseract::TessBaseAPI> api;
    bool failed = false;

    // Loads the language data once; the caller holds the lock.
    void load() {
        if (api || failed) return;
        auto made = std::make_unique<tesseract::TessBaseAPI>();
        // Init returns 0 on success. A null data path leaves Tesseract to find its language data
        // by its own default rules.
        if (made->Init(nullptr, X11ScreenContextEnvironment::kRecognitionLanguages, tesseract::OEM_LSTM_ONLY) != 0) {
            failed = true;
            return;
        }
        api = std::move(made);
    }
};

ScreenTextRecognizer::ScreenTextRecognizer() : state_(std::make_unique<State>()) {}

ScreenTextRecognizer::~ScreenTextRecognizer() {
    // Waits for a running recognition. The guard is released at the end of this body, before
    // state_ and the mutex inside it are destroyed.
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->api) state_->api->End();
}

bool ScreenTextRecognizer::prewarm() {
    // A read that arrives during the load waits on this lock and then finds the engine ready.
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->load();
    return state_->api != nullptr;
}

// The image stays the caller's to destroy. An engine that could not be loaded gives an empty list,
// which looks the same as a page without text.
std::vector<std::string> ScreenTextRecognizer::recognize(Pix* image, std::chrono::milliseconds timeLimit) {
    std::vector<std::string> lines;
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->load();
    tesseract::TessBaseAPI* api = state_->api.get();
    if (!api) return lines;
    api->SetPageSegMode(tesseract::PSM_AUTO);
    api->SetImage(image);
    tesseract::ETEXT_DESC monitor;
    // The deadline counts from here, so waiting for the lock or loading the data does not use it
    // up. A limit of zero or less becomes 1 ms.
    monitor.set_deadline_msecs(static_cast<int32_t>(std::max<std::int64_t>(1, timeLimit.count())));
    // A failed or cut-short recognition gives the lines found so far, like an empty page.
    api->Recognize(&monitor);
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    if (it) {
        do {
            std::unique_ptr<char[]> textLine(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            // In a do-while loop, continue goes to the condition, so Next() still moves on to the
            // following line.
            if (!textLine) continue;
            std::string cleaned = text::trim(X11ScreenContextEnvironment::joinHanRuns(textLine.get()));
            if (!cleaned.empty()) lines.push_back(std::move(cleaned));
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    // Drops the image and its results but keeps the language data loaded for the next read.
    api->Clear();
    return lines;
}

void X11ScreenContextEnvironment::restartWithSingleThreadedRecognitionIfNeeded() {
    // Any value counts, whether the user's or the one set below, so the restarted process does not
    // restart again.
    if (std::getenv("OMP_THREAD_LIMIT")) return;
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    // The kernel ends each argument with a zero byte, so splitting there keeps blanks and empty
    // arguments intact.
    for (std::string argument; std::getline(cmdline, argument, '\0');) arguments.push_back(argument);
    if (arguments.empty()) return;
    std::vector<char*> argv;
    // These pointers lead into the strings of `arguments`, which must stay unchanged until execv.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Must come before execv, which passes on the current environment. If execv fails, the process
    // goes on with the variable set.
    setenv("OMP_THREAD_LIMIT", "1", 1);
    execv("/proc/self/exe", argv.data());
}

// Both `consent` and `recognizer` must be set, since they are used later without a check.
X11ScreenContextEnvironment::X11ScreenContextEnvironment(std::function<bool()> consent,
                                                         std::shared_ptr<ScreenTextRecognizer> recognizer,
                                                         std::chrono::milliseconds recognitionTimeLimit)
    : consent_(std::move(consent)), recognizer_(std::move(recognizer)), recognitionTimeLimit_(recognitionTimeLimit) {}

// Asked anew at each call, so a changed answer counts from the next read.
bool X11ScreenContextEnvironment::hasScreenRecordingAccess() const { return consent_(); }

// Empty without a display, an active window or a known process, and also when the active window is
// this program's own. A missing frame alone does not discard the focus.
std::optional<FrontmostFocus> X11ScreenContextEnvironment::frontmostFocus() const {
    DisplayConnection connection;
    Display* d = connection.get();
    if (!d) return std::nullopt;
    auto window = runtime::x11::activeClientWindow(d);
    if (!window) return std::nullopt;
    auto pid = windowProcess(d, *window);
    if (!pid || *pid == static_cast<std::int32_t>(getpid())) return std::nullopt;
    return FrontmostFocus{*pid, windowTitle(d, *window), windowFrame(d, *window)};
}

// Only a display that cannot be opened is an error. A window that vanishes during the walk is left
// out, and one that is not viewable is listed with isOnScreen false.
ScreenResult<std::vector<ScreenWindow>> X11ScreenContextEnvironment::onScreenWindows() {
    DisplayConnection connection;
    Display* d = connection.get();
    if (!d) return ScreenReadError{ScreenReadError::Kind::windowListFailed, "cannot open the X display"};
    const Window root = DefaultRootWindow(d);
    // Front to back: the window manager's stacking list, else the root's children (bottom to top).
    std::vector<Window> order;
    for (auto w : cardinalList(d, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW))
        order.push_back(static_cast<Window>(w));
    if (order.empty()) {
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d, root, &rootReturn, &parent, &children, &count)) {
            order.assign(children, children + count);
            if (children) XFree(children);
        }
    }
    // Both sources run from bottom to top: A, B, C becomes C, B, A, with the frontmost first.
    std::reverse(order.begin(), order.end());
    std::vector<ScreenWindow> windows;
    for (Window w : order) {
        bool viewable = false, overrideRedirect = false;
        auto frame = windowFrame(d, w, &viewable, &overrideRedirect);
        if (!frame) continue;
        ScreenWindow window;
        window.windowID = static_cast<std::uint32_t>(w);
        window.ownerProcessID = windowProcess(d, w);
        window.ownerName = ownerName(d, w, window.ownerProcessID);
        window.title = windowTitle(d, w);
        window.layer = overrideRedirect ? 1 : 0;  // menus and tooltips are not application windows
        window.isOnScreen = viewable;
        window.frame = *frame;
        windows.push_back(std::move(window));
    }
    return windows;
}

std::pair<int, int> X11ScreenContextEnvironment::capturePixelSize(double width, double height) {
    const double longer = std::max(width, height);
    // A 5600 by 1400 window gets scale 0.5 and so 2800 by 700. The test for a positive side avoids
    // dividing by zero.
    const double scale = longer > 0 ? std::min(kMaxCaptureSidePixels / longer, kMaxCaptureScale) : kMaxCaptureScale;
    return {std::max(1, static_cast<int>(std::floor(width * scale))),
            std::max(1, static_cast<int>(std::floor(height * scale)))};
}

std::string X11ScreenContextEnvironment::joinHanRuns(const std::string& line) {
    const std::u32string s = text::toU32(line);
    std::u32string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Looks at the last character kept. Blanks at the start, beside Latin text or at the end
        // of the line stay.
        if (s[i] == U' ' && !out.empty() && text::CharacterClass::isCJKScalar(out.back())) {
            std::size_t j = i;
            while (j < s.size() && s[j] == U' ') ++j;
            if (j < s.size() && text::CharacterClass::isCJKScalar(s[j])) {
                // The loop's own ++i then lands on s[j]. With blanks at 1 and 2 and a character at
                // 3, i becomes 2 and the next round copies index 3.
                i = j - 1;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return text::toUtf8(out);
}

ScreenResult<std::vector<std::string>> X11ScreenContextEnvironment::recognizedLines(const ScreenWindow& window) {
    DisplayConnection connection;
    Display* d = connection.get();
    if (!d) return ScreenReadError{ScreenReadError::Kind::captureFailed, "cannot open the X display"};
    const Window w = static_cast<Window>(window.windowID);
    bool viewable = false;
    auto frame = windowFrame(d, w, &viewable);
    // Checked afresh because the listed window may have closed or been hidden since; XGetImage
    // fails on a window that is not viewable.
    if (!frame || !viewable) return ScreenReadError{ScreenReadError::Kind::windowUnavailable, "the window is gone"};
    // The window can still vanish between the frame read and the capture, so the error flag is
    // watched again.
    xErrorSeen = false;
    XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(frame->width), static_cast<unsigned>(frame->height),
                              AllPlanes, ZPixmap);
    if (!image || xErrorSeen) {
        if (image) XDestroyImage(image);
        return ScreenReadError{ScreenReadError::Kind::captureFailed, "the window could not be captured"};
    }
    Pix* captured = pixFromImage(image);
    XDestroyImage(image);
    if (!captured) return ScreenReadError{ScreenReadError::Kind::captureFailed, "no memory for the capture"};
    const auto [pixelWidth, pixelHeight] = capturePixelSize(window.frame.width, window.frame.height);
    Pix* scaled = pixScaleToSize(captured, pixelWidth, pixelHeight);
    pixDestroy(&captured);
    if (!scaled) return ScreenReadError{ScreenReadError::Kind::captureFailed, "the capture could not be scaled"};

    // Blocks while another recognition runs. An empty list counts as success, not as an error.
    auto lines = recognizer_->recognize(scaled, recognitionTimeLimit_);
    pixDestroy(&scaled);
    return lines;
}

}  // namespace orvel::screenreading
