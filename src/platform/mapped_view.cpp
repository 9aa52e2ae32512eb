#include "platform/mapped_view.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>

#include <cstring>

namespace vm::platform {

namespace {

// Bytes read past the mapped length after which the view maps again.
constexpr uint64_t kRemapAfter = 1 << 20;

// The copy in progress on this thread: a fault while it lasts jumps back to
// it. The handler is the process's for SIGBUS; a SIGBUS outside a copy goes
// on to the handler that was there before (the terminal's, which gives the
// terminal back first) or takes its default action.
// (volatile: the stores around the copy must happen where they are written;
// nothing but the handler reads them.)
// These three stay outside platform::State: the SIGBUS handler reads them,
// and a reset of the state must never drop the handler that is installed.
thread_local sigjmp_buf* volatile t_copy = nullptr;
struct sigaction g_before;  // the process's SIGBUS handler before ours
bool g_handler = false;     // ours is installed

void on_sigbus(int sig, siginfo_t* info, void* context) {
    if (t_copy != nullptr) siglongjmp(*t_copy, 1);
    if (g_before.sa_flags & SA_SIGINFO) {
        if (g_before.sa_sigaction != nullptr) {
            g_before.sa_sigaction(sig, info, context);
            return;
        }
    } else if (g_before.sa_handler == SIG_IGN) {
        return;
    } else if (g_before.sa_handler != SIG_DFL && g_before.sa_handler != nullptr) {
        g_before.sa_handler(sig);
        return;
    }
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

}  // namespace

void catch_mapping_faults() {
    struct sigaction now;
    if (sigaction(SIGBUS, nullptr, &now) == 0 && g_handler && (now.sa_flags & SA_SIGINFO) &&
        now.sa_sigaction == on_sigbus)
        return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_sigbus;
    sigemptyset(&sa.sa_mask);
    // Not blocked while it runs, so that the jump out of it leaves SIGBUS
    // as it was without saving the signal mask at every copy.
    sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    struct sigaction before;
    if (sigaction(SIGBUS, &sa, &before) != 0) return;
    if (!(before.sa_flags & SA_SIGINFO) || before.sa_sigaction != on_sigbus) g_before = before;
    g_handler = true;
}

bool guarded_copy(void* dst, const void* src, size_t n) {
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0) != 0) {
        t_copy = nullptr;
        return false;
    }
    t_copy = &jump;
    asm volatile("" ::: "memory");
    std::memcpy(dst, src, n);
    asm volatile("" ::: "memory");
    t_copy = nullptr;
    return true;
}

void MappedView::map(Handle h) {
    unmap();
    FileInfo info;
    if (files().stat(h, info) != kDosOk || !info.regular || info.size == 0) return;
    base_ = files().map(h, info.size);
    if (base_ != nullptr) length_ = info.size;
}

void MappedView::unmap() {
    // Let go at once whatever service mapped it (a service in front of
    // another may be in place by now): a mapping keeps the file, and its
    // locks, alive after the handle is closed.
    if (base_ != nullptr) ::munmap(const_cast<uint8_t*>(base_), static_cast<size_t>(length_));
    base_ = nullptr;
    length_ = 0;
    beyond_ = 0;
}

uint16_t MappedView::read(Handle h, uint64_t offset, void* buf, size_t n, size_t& got) {
    got = 0;
    if (base_ != nullptr && offset < length_ && n <= length_ - offset && files().maps()) {
        if (guarded_copy(buf, base_ + offset, n)) {
            got = n;
            return kDosOk;
        }
        // The file no longer holds what was mapped (or the disk failed):
        // the read goes through the service, which says what it can.
        unmap();
    }
    const uint16_t e = files().read_at(h, offset, buf, n, got);
    if (base_ != nullptr && offset + n > length_) {
        beyond_ += n;
        if (beyond_ >= kRemapAfter) map(h);
    }
    return e;
}

}  // namespace vm::platform
