/*
 * Keeps the path of an import that was cut short in one small file, and turns it back into a
 * running import at a later launch. start() reads the record, checks the file, asks the user,
 * removes the record and schedules attempt(), which hands the file to runImport and queues itself
 * again while the flow answers busy. The scheduled callbacks hold the offer only weakly, so the
 * caller must keep the returned pointer or the import is not begun, retried or announced. waiting_
 * is set exactly while an accepted file is between attempts.
 */
#include "app/dictation/interrupted_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "app/runtime/private_file.h"

namespace orvel::dictation {

namespace fs = std::filesystem;

namespace {

fs::path recordIn(const fs::path& stateFolder) { return stateFolder / InterruptedImportRecord::kFileName; }

}  // namespace

bool InterruptedImportRecord::remember(const fs::path& stateFolder, const fs::path& file) {
    // A relative path could name another file at a launch from a different working directory, and
    // read() would discard it anyway.
    if (stateFolder.empty() || !file.is_absolute()) return false;
    return runtime::PrivateFile::replace(recordIn(stateFolder), file.string());
}

InterruptedImportRecord::Read InterruptedImportRecord::read(const fs::path& stateFolder) {
    if (stateFolder.empty()) return {};
    const fs::path record = recordIn(stateFolder);
    // Opened without following a link, then checked on the descriptor: what is read is what was
    // checked, a file of this account's own making.
    const int fd = ::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // No record is the ordinary launch: answered as none, with nothing to remove.
        if (errno == ENOENT) return {};
        // A link in the record's place (ELOOP), or something that cannot be opened: removed, the
        // link and not its target.
        ::unlink(record.c_str());
        return {Kind::refused, {}};
    }
    struct stat info {};
    // A FIFO or a directory can also be opened with these flags, so the type is settled here;
    // O_NONBLOCK keeps a FIFO without a writer from stalling the launch in open().
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        ::unlink(record.c_str());
        return {Kind::refused, {}};
    }
    std::string text;
    char buffer[1024];
    bool tooLong = false;
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            tooLong = true;  // unreadable all the same
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        // Tested after each chunk, so the text never grows more than one buffer past the limit:
        // with a PATH_MAX of 4096, four full chunks pass and the fifth, making 5120, ends the
        // loop.
        if (text.size() > PATH_MAX) {
            tooLong = true;
            break;
        }
    }
    ::close(fd);
    const fs::path file(text);
    // The whole content is the path, with no line ending stripped. A NUL inside would end the name
    // early in a system call, which would then act on a different file from the one recorded.
    if (tooLong || text.empty() || text.find('\0') != std::string::npos || !file.is_absolute()) {
        ::unlink(record.c_str());
        return {Kind::unreadable, {}};
    }
    return {Kind::offered, file};
}

void InterruptedImportRecord::forget(const fs::path& stateFolder) {
    if (stateFolder.empty()) return;
    ::unlink(recordIn(stateFolder).c_str());
}

std::shared_ptr<InterruptedImportOffer> InterruptedImportOffer::start(Dependencies dependencies) {
    const auto record = InterruptedImportRecord::read(dependencies.stateFolder);
    switch (record.kind) {
        case InterruptedImportRecord::Kind::none: return nullptr;
        case InterruptedImportRecord::Kind::refused:
            dependencies.log("import: the interrupted import's record was not this account's own file, removed");
            return nullptr;
        case InterruptedImportRecord::Kind::unreadable:
            dependencies.log("import: the interrupted import's record named no file, removed");
            return nullptr;
        case InterruptedImportRecord::Kind::offered: break;
    }
    // The error_code form answers false instead of throwing, so a file that cannot be looked up,
    // for example in a folder that is no longer there, is also dropped as gone.
    std::error_code error;
    if (!fs::is_regular_file(record.file, error)) {
        InterruptedImportRecord::forget(dependencies.stateFolder);
        dependencies.log("import: the file of the interrupted import is gone, not offered");
        return nullptr;
    }
    if (!dependencies.ask) return nullptr;
    dependencies.log("import: offering the interrupted import again");
    const bool accepted = dependencies.ask(record.file);
    // Either answer settles the record; an accepted file still waiting for its import is kept by the
    // quit path (waiting()), and once it runs, as every picked import is.
    InterruptedImportRecord::forget(dependencies.stateFolder);
    if (!accepted) {
        dependencies.log("import: the interrupted import was declined and forgotten");
        return nullptr;
    }
    // The constructor is private, so make_shared cannot call it. The dependencies are moved away
    // here: from this point they are read through the offer's d_.
    std::shared_ptr<InterruptedImportOffer> offer(new InterruptedImportOffer(std::move(dependencies), record.file));
    std::weak_ptr<InterruptedImportOffer> weak = offer;
    auto begin = [weak] {
        if (auto self = weak.lock()) self->attempt(0);
    };
    if (offer->d_.whenStartupChecked)
        offer->d_.whenStartupChecked(begin);
    else
        offer->d_.main->post(begin);
    return offer;
}

// Members are set up in declaration order, so waiting_ copies the finished file_; the parameter is
// already moved from by then.
InterruptedImportOffer::InterruptedImportOffer(Dependencies dependencies, fs::path file)
    : d_(std::move(dependencies)), file_(std::move(file)), waiting_(file_) {}

// busyWaits counts the waits already made. attempt(0) runs first and attempt(24) last: 25 tries
// with 24 waits of 5 seconds between them, about two minutes in all.
void InterruptedImportOffer::attempt(int busyWaits) {
    std::weak_ptr<InterruptedImportOffer> weak = weak_from_this();
    // Cleared before the call, because a busy answer sets it again: clearing afterwards would wipe
    // that if the completion came at once.
    waiting_.reset();
    d_.runImport(file_, [weak, busyWaits](Outcome outcome) {
        auto self = weak.lock();
        if (!self) return;
        using Kind = Outcome::Kind;
        const std::string name = self->file_.filename().string();
        switch (outcome.kind) {
            case Kind::imported:
                self->d_.log("import: the interrupted import was filed");
                if (self->d_.announce) self->d_.announce(text::fill(text::tx(kFinishedAnnouncement), {name}));
                return;
            case Kind::noSpeech:
                self->d_.log("import: the interrupted import held no speech");
                if (self->d_.announce) self->d_.announce(text::fill(text::tx("No speech was found in {0}"), {name}));
                return;
            case Kind::failed:
                self->d_.log("import: the interrupted import failed");
                if (self->d_.announce) self->d_.announce(outcome.text);
                return;
            case Kind::busy: break;
        }
        // A dictation or another import holds the flow: nothing was attempted yet.
        self->waiting_ = self->file_;
        if (busyWaits >= kBusyWaits) {
            // start() removed the record when the user accepted, so it has to be written again.
            // Only then is waiting_ cleared, and the next launch asks anew.
            InterruptedImportRecord::remember(self->d_.stateFolder, self->file_);
            self->waiting_.reset();
            self->d_.log("import: the interrupted import was kept waiting too long, left for the next launch");
            return;
        }
        self->d_.main->postAfter(kBusyWait, [weak, busyWaits] {
            if (auto later = weak.lock()) later->attempt(busyWaits + 1);
        });
    });
}

}  // namespace orvel::dictation
