/*
 * Puts 640 x 480 frames into an X11 window over an XCB connection of its own, using two
 * shared-memory images in turn. A frame goes from show() to present(), either directly or through
 * pending and the loop in run(); present() takes in the server's events, rebuilds the images after
 * a resize, fills one and sends it. handle() turns events into the state the rest relies on: busy
 * per image, redrawWanted, the reported size, and broken, which stops further drawing. With a
 * worker running, the caller touches the connection only while holding the lock from idle(), and
 * close() joins the worker first. Without ORVEX_SDL_SHM the methods are stubs and open() fails.
 */
#include "platform/sdl/shm_window.h"

#if defined(ORVEX_SDL_SHM)
#  include <poll.h>
#  include <pthread.h>
#  include <signal.h>
#  include <sys/ipc.h>
#  include <sys/shm.h>
#  include <xcb/shm.h>
#  include <xcb/xcb.h>

#  include <cerrno>
#  include <chrono>
#  include <cstdio>
#  include <cstdlib>
#  include <cstring>
#  include <system_error>

#  include "display/converters.h"
#endif

namespace orvex::platform {

// Compares the aspects by cross-multiplying, so no fraction is rounded before the choice. 1280 x
// 720 gives 614400 against 460800, so the width becomes 460800 / 480 = 960 with x = 160. 600 x 800
// gives 288000 against 512000, so the height becomes 450 with y = 175. Equal products, as for 800
// x 600, keep the whole window. A window one pixel wide and taller than that gets height 0, and
// write() then copies no rows.
PictureRect pictureRect(int width, int height) {
    PictureRect r{0, 0, width, height};
    const int64_t wide = static_cast<int64_t>(width) * ShmWindow::kFrameHeight,
                  tall = static_cast<int64_t>(height) * ShmWindow::kFrameWidth;
    if (wide > tall) {
        r.width = static_cast<int>(tall / ShmWindow::kFrameHeight);
        r.x = (width - r.width) / 2;
    } else if (wide < tall) {
        r.height = static_cast<int>(wide / ShmWindow::kFrameWidth);
        r.y = (height - r.height) / 2;
    }
    return r;
}

#if !defined(ORVEX_SDL_SHM)

// connection stays null in this build, so isOpen() is false and the calls below have nothing to
// do.
bool ShmWindow::open(const char*, uint32_t, bool, std::string& why) {
    why = "built without XCB's MIT-SHM support";
    return false;
}
void ShmWindow::close() {}
void ShmWindow::show(const uint8_t*, uint32_t, int32_t) {}
void ShmWindow::waitUntilUnused(const uint8_t*) {}
void ShmWindow::redrawIfAsked() {}
void ShmWindow::finish() {}
void ShmWindow::forgetShown() {}
bool ShmWindow::readPixels(std::vector<uint32_t>&) { return false; }

#else

namespace {

// How long a frame waits for the server to give an image back before it is
// written anyway (a torn frame at worst, never a hang).
constexpr int kWaitMilliseconds = 1000;

// The visual of the window at depth: true colour with the channels where
// X8R8G8B8 has them, and 32 bits per pixel in images of that depth.
bool windowTakesX8R8G8B8(const xcb_setup_t* setup, uint8_t depth, xcb_visualid_t visual) {
    // A depth says nothing about storage size: depth 24 may be stored in 24 or 32 bits, so the
    // server's format list decides. write() stores whole 32-bit words, hence the demand for least
    // significant byte first as well.
    bool pixels32 = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f))
        if (f.data->depth == depth) pixels32 = f.data->bits_per_pixel == 32;
    if (!pixels32 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    for (auto s = xcb_setup_roots_iterator(setup); s.rem > 0; xcb_screen_next(&s))
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem > 0; xcb_depth_next(&d)) {
            // The masks belong to the visual, not to the depth, so the search goes through every
            // screen's depths until it meets the window's own visual id. An id that is not found
            // counts as unsuitable.
            if (d.data->depth != depth) continue;
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v))
                if (v.data->visual_id == visual)
                    return (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR ||
                            v.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR) &&
                           v.data->red_mask == 0xFF0000 && v.data->green_mask == 0x00FF00 &&
                           v.data->blue_mask == 0x0000FF;
        }
    return false;
}

}  // namespace

bool ShmWindow::open(const char* displayName, uint32_t target, bool ownThread, std::string& why) {
    // Opening again starts from a clean state: an earlier worker is joined and its images and
    // connection are let go first.
    close();
    connection = xcb_connect(displayName, nullptr);
    window = target;
    broken = false;
    // xcb_connect returns an object even on failure, so the error has to be asked for, and close()
    // must still disconnect it.
    if (xcb_connection_has_error(connection) != 0) {
        why = "cannot connect to the X server";
        close();
        return false;
    }
    // This reply belongs to xcb's own cache and must not be freed, unlike the geometry and
    // attribute replies below.
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection, &xcb_shm_id);
    if (shm == nullptr || shm->present == 0) {
        why = "the X server has no MIT-SHM";
        close();
        return false;
    }
    // The server assigns extension event numbers per run, so the completion's number is worked out
    // here for handle() to compare with.
    completionEvent = static_cast<uint8_t>(shm->first_event + XCB_SHM_COMPLETION);
    // Told of resizes and uncovered parts from now on: the size asked for
    // below is then never older than the last one reported.
    const uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // The event mask is kept per client, so this selection leaves those of SDL and the host on the
    // same window as they are.
    xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &events);
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    const bool known = geometry != nullptr && attributes != nullptr;
    if (known) {
        depth = geometry->depth;
        reportedWidth = geometry->width;
        reportedHeight = geometry->height;
    }
    const bool x8r8g8b8 = known && windowTakesX8R8G8B8(xcb_get_setup(connection), depth, attributes->visual);
    std::free(geometry);
    std::free(attributes);
    if (!known || !x8r8g8b8) {
        why = known ? "the window's pixels are not X8R8G8B8" : "the window is gone";
        close();
        return false;
    }
    // Graphics exposure events are turned off for this context, since handle() has no use for
    // them.
    gc = xcb_generate_id(connection);
    const uint32_t noExposures = 0;
    xcb_create_gc(connection, gc, window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    if (!allocate(reportedWidth, reportedHeight, why)) {
        close();
        return false;
    }
    if (ownThread) {
        // Born with every signal blocked: the host's signals go to its own
        // threads.
        sigset_t all, before;
        sigfillset(&all);
        // A new thread inherits the signal mask of its creator, so the mask is filled before the
        // start and put back afterwards, also when the start fails. In that case worker stays
        // unjoinable, which is what sends show() down the caller's path.
        pthread_sigmask(SIG_SETMASK, &all, &before);
        stopping = false;
        try {
            worker = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
            std::fprintf(stderr, "orvex: no thread for the window (%s); frames are shown on the caller's\n", e.what());
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    return true;
}

// Shows each frame handed over; while none comes, looks every 50 ms whether
// the server asked for the picture again, and draws the frame shown last
// then. Both are taken under the lock, so that a frame handed over meanwhile
// wins, and the caller's next write into those pixels waits for the thread.
void ShmWindow::run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // The predicate's value comes back, so false means 50 ms went by with neither a frame nor
        // a stop. stopping is tested first, so a frame still pending at close is dropped.
        const bool handed = wake.wait_for(lock, std::chrono::milliseconds(50),
                                          [this] { return stopping || pending.pixels != nullptr; });
        if (stopping) return;
        if (handed) {
            // Emptying pending lets show() hand over the next frame while this one is drawn;
            // working keeps waitUntilUnused() waiting for these pixels.
            working = pending;
            pending = Frame{};
        } else {
            // Events are read without the mutex so show() is not held up. checking tells idle()
            // that the connection is in use meanwhile.
            checking = true;
            lock.unlock();
            if (!broken) pollEvents();
            lock.lock();
            checking = false;
            // shown may be empty because the caller has taken its pixels back; redrawWanted then
            // stays set until a later present().
            if (redrawWanted && !broken && pending.pixels == nullptr) working = shown;
            if (working.pixels == nullptr) {
                // idle() may be waiting for checking to clear, so it must be woken even though
                // nothing was drawn.
                done.notify_all();
                continue;
            }
        }
        lock.unlock();
        present(working, !handed);
        lock.lock();
        working = Frame{};
        done.notify_all();
    }
}

// The lock is handed to the caller still held: as long as it lives, the worker cannot pick up a
// frame or start reading events. Without a worker the condition already holds and this returns at
// once.
std::unique_lock<std::mutex> ShmWindow::idle() {
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [this] { return pending.pixels == nullptr && working.pixels == nullptr && !checking; });
    return lock;
}

void ShmWindow::show(const uint8_t* pixels, uint32_t bits, int32_t pitch) {
    if (connection == nullptr) return;
    // Without a worker the pixels have been read by the time present() returns; shown keeps only a
    // pointer to them for redraws.
    if (!worker.joinable()) {
        shown = Frame{pixels, bits, pitch};
        present(shown);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Overwriting pending is what leaves out a frame the worker has not started. Had A been
        // pending when B arrives, only B is drawn.
        pending = shown = Frame{pixels, bits, pitch};
    }
    wake.notify_one();
}

void ShmWindow::waitUntilUnused(const uint8_t* pixels) {
    if (!worker.joinable()) {
        if (shown.pixels == pixels) shown = Frame{};
        return;
    }
    std::unique_lock<std::mutex> lock(mutex);
    // A frame counts as in use both while queued and while being written. Clearing shown under the
    // same lock keeps a later redraw from reading pixels the caller is changing.
    done.wait(lock, [&] { return pending.pixels != pixels && working.pixels != pixels; });
    if (shown.pixels == pixels) shown = Frame{};
}

void ShmWindow::redrawIfAsked() {
    if (connection == nullptr || worker.joinable() || broken) return;
    pollEvents();
    // present() clears redrawWanted once the put is sent, so repeated calls draw nothing until the
    // server reports another change.
    if (redrawWanted && shown.pixels != nullptr) present(shown, true);
}

void ShmWindow::close() {
    if (worker.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Set under the mutex so the worker cannot miss it between testing its predicate and
            // going to sleep.
            stopping = true;
        }
        wake.notify_one();
        worker.join();
        // The worker may have left with a frame still pending; it is cleared so that idle() cannot
        // wait for a thread that no longer runs.
        pending = working = Frame{};
    }
    shown = Frame{};
    redrawWanted = false;
    if (connection == nullptr) return;
    // The images go before the connection, because release() waits for completions and sends
    // detach requests over it. broken is reset only afterwards, since release() reads it.
    release();
    if (gc != 0) xcb_free_gc(connection, gc);
    gc = 0;
    xcb_disconnect(connection);
    connection = nullptr;
    window = 0;
    broken = false;
    warnedTimeout = warnedError = false;
}

// Two zero-filled (so black) shared images of width x height, mapped by the
// server read-only; the picture's place and its column map for that size.
bool ShmWindow::allocate(int width, int height, std::string& why) {
    // Four bytes per pixel for the whole window, bars included: 1280 x 720 takes 3686400 bytes per
    // image.
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    for (Image& image : images) {
        image = Image{};
        image.shmId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (image.shmId < 0) {
            why = std::string("no shared memory for the window's images (") + std::strerror(errno) + ")";
            release();
            return false;
        }
        void* at = shmat(image.shmId, nullptr, 0);
        // shmat reports failure as -1, not null. The segment is removed by hand here because
        // release() only unmaps and detaches.
        if (at == reinterpret_cast<void*>(-1)) {
            why = std::string("cannot map the window's images (") + std::strerror(errno) + ")";
            shmctl(image.shmId, IPC_RMID, nullptr);
            image.shmId = -1;
            release();
            return false;
        }
        image.data = static_cast<uint8_t*>(at);
        image.segment = xcb_generate_id(connection);
        // The checked request waits for the server's answer, so the server has attached, or
        // refused, before the segment is marked for removal.
        xcb_generic_error_t* error =
            xcb_request_check(connection, xcb_shm_attach_checked(connection, image.segment, image.shmId, 1));
        // Once both sides have it mapped, the segment goes when both let go.
        shmctl(image.shmId, IPC_RMID, nullptr);
        if (error != nullptr) {
            std::free(error);
            // The server never attached this id, so release() must not detach it; our own mapping
            // is still undone there.
            image.segment = 0;
            why = "the X server cannot map our shared memory (a remote display?)";
            release();
            return false;
        }
    }
    imageWidth = width;
    imageHeight = height;
    picture = pictureRect(width, height);
    // The column map saves a division per pixel: at a picture width of 1280, columns 2 and 3 both
    // map to source column 1. The largest entry is 639, for any width.
    sourceColumn.resize(static_cast<size_t>(picture.width));
    gathered16.resize(static_cast<size_t>(picture.width));
    for (int x = 0; x < picture.width; ++x)
        sourceColumn[static_cast<size_t>(x)] = static_cast<uint16_t>(x * kFrameWidth / picture.width);
    nextImage = 0;
    return true;
}

void ShmWindow::release() {
    for (Image& image : images) {
        // The server may still be reading the image, so its completion is awaited before the
        // memory is detached. Once broken no answer is expected, and only our own mapping is
        // undone.
        if (image.busy && !broken) waitUntilFree(image);
        if (image.segment != 0 && !broken) xcb_shm_detach(connection, image.segment);
        if (image.data != nullptr) shmdt(image.data);
        image = Image{};
    }
    imageWidth = imageHeight = 0;
    if (!broken) xcb_flush(connection);
}

void ShmWindow::handle(void* received) {
    auto* event = static_cast<xcb_generic_event_t*>(received);
    // The top bit marks events sent by another client; without it the type compares directly. Type
    // 0 is an error, which arrives here because the requests were unchecked.
    const uint8_t type = event->response_type & 0x7F;
    if (type == completionEvent) {
        const auto* done = reinterpret_cast<xcb_shm_completion_event_t*>(event);
        // Matched by segment id: a late completion for images already replaced finds no match and
        // changes nothing.
        for (Image& image : images)
            if (image.segment == done->shmseg) image.busy = false;
    } else if (type == XCB_CONFIGURE_NOTIFY) {
        const auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
        if (configure->window == window) {
            // Moving or restacking the window also sends this event, so only a changed size asks
            // for a redraw.
            if (configure->width != reportedWidth || configure->height != reportedHeight) redrawWanted = true;
            reportedWidth = configure->width;
            reportedHeight = configure->height;
        }
    } else if (type == XCB_EXPOSE) {
        if (reinterpret_cast<xcb_expose_event_t*>(event)->window == window) redrawWanted = true;
    } else if (type == XCB_DESTROY_NOTIFY) {
        if (reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == window) broken = true;
    } else if (type == 0) {
        // A refused put sends no completion: its image is free again.
        const auto* error = reinterpret_cast<xcb_generic_error_t*>(event);
        for (Image& image : images)
            if (image.busy && image.sequence == error->full_sequence) image.busy = false;
        if (!warnedError) {
            warnedError = true;
            std::fprintf(stderr, "orvex: the X server refused a frame for the window (error %u)\n",
                         static_cast<unsigned>(error->error_code));
        }
    }
    std::free(event);
}

void ShmWindow::pollEvents() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) handle(event);
    // A null from the poll means either no event or a failed connection, so the two are told apart
    // here.
    if (xcb_connection_has_error(connection) != 0) broken = true;
}

bool ShmWindow::waitUntilFree(Image& image) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMilliseconds);
    xcb_flush(connection);
    while (image.busy) {
        // xcb may already have read events from the socket into its own queue, where poll() below
        // would not see them, so the queue is emptied before sleeping.
        if (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            handle(event);
            continue;
        }
        if (xcb_connection_has_error(connection) != 0) {
            broken = true;
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // After the deadline the image is treated as free and the result is still true, so the
            // frame goes on. The warning is printed once per opening.
            image.busy = false;
            if (!warnedTimeout) {
                warnedTimeout = true;
                std::fprintf(stderr, "orvex: the X server did not finish a frame within %d ms\n", kWaitMilliseconds);
            }
            break;
        }
        pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
        // An early return, for an unrelated event or a signal, just goes round the loop again with
        // the time that is left.
        poll(&readable, 1, static_cast<int>(left.count()));
    }
    return true;
}

// Writes every picture row once: widened (or copied) row for row at the
// frame's own size, else each window row from its nearest source row and
// column; a window row that shares its source row with the one above is a
// copy of it. The bars were zero since the images were made.
void ShmWindow::write(Image& image, const uint8_t* pixels, uint32_t bits, int32_t pitch) {
    const size_t outPitch = static_cast<size_t>(imageWidth) * 4;
    // Starts at the picture's top left corner: in a 1280 x 720 window the pitch is 5120 and x is
    // 160, so the first row begins 640 bytes in.
    uint8_t* out = image.data + static_cast<size_t>(picture.y) * outPitch + static_cast<size_t>(picture.x) * 4;
    // This also holds for larger windows whose picture happens to be unscaled, such as 800 x 480
    // with bars 80 pixels wide.
    if (picture.width == kFrameWidth && picture.height == kFrameHeight) {
        for (int y = 0; y < kFrameHeight; ++y, out += outPitch) {
            const uint8_t* row = pixels + static_cast<size_t>(y) * pitch;
            if (bits == 32)
                std::memcpy(out, row, kFrameWidth * 4);
            else
                widenX1R5G5B5(reinterpret_cast<const uint16_t*>(row), reinterpret_cast<uint32_t*>(out), kFrameWidth);
        }
        return;
    }
    // No source row is -1, so the first row is never taken for a repeat and nothing is read from
    // above the picture. At height 960, rows 0 and 1 come from source row 0 and row 1 is the copy.
    int previousSource = -1;
    for (int y = 0; y < picture.height; ++y, out += outPitch) {
        const int source = y * kFrameHeight / picture.height;
        if (source == previousSource) {
            std::memcpy(out, out - outPitch, static_cast<size_t>(picture.width) * 4);
            continue;
        }
        previousSource = source;
        const uint8_t* row = pixels + static_cast<size_t>(source) * pitch;
        auto* out32 = reinterpret_cast<uint32_t*>(out);
        if (bits == 32) {
            const auto* row32 = reinterpret_cast<const uint32_t*>(row);
            for (int x = 0; x < picture.width; ++x) out32[x] = row32[sourceColumn[static_cast<size_t>(x)]];
        } else {
            const auto* row16 = reinterpret_cast<const uint16_t*>(row);
            // The chosen 16-bit pixels are gathered side by side first, because widenX1R5G5B5
            // takes a contiguous run.
            for (int x = 0; x < picture.width; ++x) gathered16[static_cast<size_t>(x)] = row16[sourceColumn[static_cast<size_t>(x)]];
            widenX1R5G5B5(gathered16.data(), out32, picture.width);
        }
    }
}

void ShmWindow::present(const Frame& frame, bool again) {
    if (broken) return;
    // Events come first so that a resize already reported is met with images of the new size, and
    // finished images are marked free.
    pollEvents();
    if (broken) return;
    if (reportedWidth != imageWidth || reportedHeight != imageHeight) {
        release();
        std::string why;
        if (!allocate(reportedWidth, reportedHeight, why)) {
            std::fprintf(stderr, "orvex: frames no longer reach the window: %s\n", why.c_str());
            broken = true;
            return;
        }
    }
    Image& image = images[nextImage];
    // The images alternate, so the one taken is the one sent longest ago, and a wait is needed
    // only if the server still holds that one.
    nextImage = (nextImage + 1) % kImages;
    if (!waitUntilFree(image)) return;
    write(image, frame.pixels, frame.bits, frame.pitch);
    // The put covers the whole window including the bars, so uncovered parts are filled whichever
    // they were. The 1 before the segment asks for the completion event that clears busy.
    const xcb_void_cookie_t cookie = xcb_shm_put_image(
        connection, window, gc, static_cast<uint16_t>(imageWidth), static_cast<uint16_t>(imageHeight), 0, 0,
        static_cast<uint16_t>(imageWidth), static_cast<uint16_t>(imageHeight), 0, 0, depth, XCB_IMAGE_FORMAT_Z_PIXMAP,
        1, image.segment, 0);
    // Kept so that handle() can tie an error to this put, as a refused one gets no completion.
    image.sequence = cookie.sequence;
    image.busy = true;
    redrawWanted = false;
    xcb_flush(connection);
    if (!again) put.fetch_add(1, std::memory_order_relaxed);
}

void ShmWindow::finish() {
    if (connection == nullptr) return;
    const std::unique_lock<std::mutex> lock = idle();
    if (broken) return;
    // The focus itself is of no interest: the server handles a connection's requests in order, so
    // this reply shows that the earlier puts have been carried out. Their completions are then
    // taken in by pollEvents().
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    pollEvents();
}

void ShmWindow::forgetShown() {
    // Waiting for idle first means the worker is not reading the frame's memory when this returns.
    const std::unique_lock<std::mutex> lock = idle();
    shown = Frame{};
}

bool ShmWindow::readPixels(std::vector<uint32_t>& argb) {
    if (connection == nullptr) return false;
    const std::unique_lock<std::mutex> lock = idle();
    if (broken) return false;
    pollEvents();
    if (reportedWidth != kFrameWidth || reportedHeight != kFrameHeight) return false;
    // The request follows earlier puts on the same connection, so the image read back includes
    // them. A refused request gives null.
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, kFrameWidth, kFrameHeight, ~0u),
        nullptr);
    if (image == nullptr) return false;
    const size_t count = static_cast<size_t>(kFrameWidth) * kFrameHeight;
    // The reply's length is checked before copying; when it is short, argb is left as it was.
    const bool whole = static_cast<size_t>(xcb_get_image_data_length(image)) >= count * 4;
    if (whole) {
        argb.resize(count);
        std::memcpy(argb.data(), xcb_get_image_data(image), count * 4);
        // The top byte of an X8R8G8B8 pixel carries no meaning, so it is made opaque: 0x00123456
        // becomes 0xFF123456.
        for (uint32_t& p : argb) p = 0xFF000000u | (p & 0xFFFFFFu);
    }
    std::free(image);
    return whole;
}

#endif

}  // namespace orvex::platform
