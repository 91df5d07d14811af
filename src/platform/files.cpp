// Files; see files.h.
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "failure.h"
#include "text.h"

namespace platform {

// After this root_ ends in a slash, so host_path() can simply append the rest of a name. An empty
// root becomes "images/", and "/data" becomes "/data/".
ImagesRoot::ImagesRoot(std::string root) : root_(std::move(root)) {
    if (root_.empty()) root_ = "images";
    if (root_.back() != '/') root_.push_back('/');
}

// A variable that is set but empty counts as unset, so the choice falls through from TALVEX_ROOT
// to HOME and then to a folder relative to the working directory.
std::string ImagesRoot::from_environment() {
    if (const char* r = std::getenv("TALVEX_ROOT"); r != nullptr && *r != '\0') return r;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home) + "/images";
    return "images";
}

// Turns a name of the dialogue's form into a path of the host. With root_ "images/",
// "c:\images\a\b.bmp" loses its prefix, has its backslashes turned and becomes "images/a/b.bmp"; a
// name without the prefix is taken as relative to the root as well. The prefix is matched exactly,
// case included.
std::string ImagesRoot::host_path(const std::string& name) const {
    static const std::string kRoot = "c:\\images\\";
    std::string rest = name;
    if (rest.compare(0, kRoot.size(), kRoot) == 0) rest.erase(0, kRoot.size());
    for (char& ch : rest) {
        if (ch == '\\') ch = '/';
    }
    std::size_t start = 0;
    // Looks at one component between slashes at a time, after the backslashes are turned, so
    // "a\..\b" is refused while "a..b" passes. Any ".." component is refused, even one that would
    // not climb above the root.
    while (start <= rest.size()) {
        std::size_t end = rest.find('/', start);
        if (end == std::string::npos) end = rest.size();
        if (rest.compare(start, end - start, "..") == 0 && end - start == 2) {
            fail("The name " + name + " leads outside the folder c:\\images");
        }
        start = end + 1;
    }
    return root_ + rest;
}

const FileNames& names_as_given() {
    static const NamesAsGiven kNames;
    return kNames;
}

// Compares device and inode, so two spellings or links that lead to one file count as the same.
// When either name cannot be looked up, for instance because the file does not exist yet, the
// answer is false.
bool same_file(const FileNames& names, const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(names.host_path(a).c_str(), &sa) == 0 && ::stat(names.host_path(b).c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {
bool is_pipe(mode_t m) { return S_ISFIFO(m) || S_ISSOCK(m); }
[[noreturn]] void pipe_output(const std::string& name) {
    fail("Cannot create the file " + name + ": it is a pipe or a socket, not a file");
}
}  // namespace

// A name under which nothing stands passes, as does one that stat cannot look up; the open that
// follows reports such trouble itself.
void refuse_pipe_output(const FileNames& names, const std::string& name) {
    struct stat st {};
    if (::stat(names.host_path(name).c_str(), &st) == 0 && is_pipe(st.st_mode)) pipe_output(name);
}


// The source gives up its handle, since two streams holding one FILE would both close it in their
// destructors.
Stream::Stream(Stream&& other) noexcept
    : file_(other.file_),
      name_(std::move(other.name_)),
      path_(std::move(other.path_)),
      unreadable_(std::move(other.unreadable_)),
      writing_(other.writing_),
      incomplete_(std::move(other.incomplete_)) {
    other.file_ = nullptr;
}

Stream& Stream::operator=(Stream&& other) noexcept {
    // Without this test a self-assignment would close the very handle it is about to keep.
    if (this != &other) {
        if (file_ != nullptr) std::fclose(file_);
        file_ = other.file_;
        name_ = std::move(other.name_);
        path_ = std::move(other.path_);
        unreadable_ = std::move(other.unreadable_);
        writing_ = other.writing_;
        incomplete_ = std::move(other.incomplete_);
        other.file_ = nullptr;
    }
    return *this;
}

// Closes the handle but does not call incomplete_.done(): an output counts as complete only
// through close(), which also reports a failed last write.
Stream::~Stream() {
    if (file_ != nullptr) std::fclose(file_);
}

// Returns false when the file could not be opened; unreadable_ then tells the cases apart: empty
// for a missing file, the system's reason for one that is there but cannot be opened. Folders and
// other things that are not plain files end the run instead.
bool Stream::open_read(const FileNames& names, const std::string& name, const char* mode) {
    close();
    const std::string path = names.host_path(name);
    struct stat st {};
    // Tested before the open, because fopen can succeed on a folder in a read mode and only the
    // reads would then fail.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        fail(name + " is a folder, not a file");
    }
    // A pipe would block the open and a device (/dev/zero) never ends: inputs are files.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        fail(name + " is not a plain file");
    }
    file_ = std::fopen(path.c_str(), mode);
    // Kept at once, since the assignments below may change errno before it is examined.
    const int error = errno;
    name_ = name;
    path_ = path;
    writing_ = false;
    unreadable_.clear();
    // Only a name that leads to no file is missing; any other failure (no permission, a
    // loop of links) concerns a file that is there and must not be taken for absent.
    if (file_ == nullptr && error != ENOENT && error != ENOTDIR) unreadable_ = std::strerror(error);
    return file_ != nullptr;
}

void Stream::create(const FileNames& names, const std::string& name, const char* mode) {
    close();
    const std::string path = names.host_path(name);
    name_ = name;
    path_ = path;
    refuse_pipe_output(names, name);
    // Without blocking: should a pipe take the name after that test, the open does not wait
    // for a reader, and the pipe is refused below without a byte written to it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        // A pipe without a reader, or a socket, refuses a writer that does not wait.
        if (error == ENXIO) refuse_pipe_output(names, name);
        fail("Cannot create the file " + name + ": " + std::strerror(error));
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && is_pipe(st.st_mode)) {
        ::close(fd);
        pipe_output(name);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Registered only after the open has succeeded and the pipe test is passed, so that a failure
    // before this point does not remove what stands under the name.
    incomplete_ = IncompleteOutput(path);
    file_ = ::fdopen(fd, mode);
    if (file_ == nullptr) {
        const int error = errno;
        ::close(fd);
        incomplete_.remove();
        fail("Cannot create the file " + name + ": " + std::strerror(error));
    }
    writing_ = true;
}

// Expects an open file_ and errno cleared before the failed call, so that zero means the library
// gave no reason. The reason is taken before fclose, which may overwrite errno, and file_ is
// nulled so that the destructor does not close it again. It does not return.
void Stream::write_failed() {
    const std::string reason = errno != 0 ? std::strerror(errno) : "write error";
    std::fclose(file_);
    file_ = nullptr;
    fail("Cannot write the file " + name_ + ": " + reason);
}

void Stream::printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const std::string s = vformat(fmt, ap);
    va_end(ap);
    write(s.data(), s.size());
}

void Stream::write(const void* data, std::size_t n) {
    if (file_ == nullptr) fail("Cannot write the file " + name_ + ": it is not open");
    // Cleared so that an old error is not reported as the reason of this one. Success here may
    // only mean that the bytes are in the stream's buffer; a full disk can show up as late as
    // close().
    errno = 0;
    if (n > 0 && std::fwrite(data, 1, n, file_) != n) write_failed();
}

std::size_t Stream::read(void* data, std::size_t n) {
    if (file_ == nullptr || n == 0) return 0;
    return std::fread(data, 1, n, file_);
}

// Reads from the current position to the end in blocks of 65536 bytes. A file of 100000 bytes
// gives 65536, then 34464, and the short block ends the loop; one of exactly 65536 needs a second
// read that returns 0. A short block can also mean an error, which ferror settles; out then keeps
// what was read so far.
bool Stream::read_all(std::string& out) {
    out.clear();
    if (file_ == nullptr) return false;
    char buf[1 << 16];
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, file_);
        out.append(buf, n);
        if (n < sizeof buf) break;
    }
    return std::ferror(file_) == 0;
}

// Asks the file system, not the stream, so bytes written but still buffered are not counted. The
// answer is -1 when nothing is open or the size is unknown.
int64_t Stream::size() {
    if (file_ == nullptr) return -1;
    struct stat st {};
    if (::fstat(::fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

void Stream::rewind() {
    if (file_ != nullptr) std::rewind(file_);
}

bool Stream::read_at(int64_t offset, void* data, std::size_t n) {
    if (file_ == nullptr) return false;
    if (n == 0) return true;
    if (writing_) {
        // Through the stream, which holds what was written but not yet flushed.
        if (::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
        return std::fread(data, 1, n, file_) == n;
    }
    // pread leaves the stream's position alone, so that several threads may read parts of
    // one file at once.
    const int fd = ::fileno(file_);
    char* to = static_cast<char*>(data);
    // pread may deliver less than asked, so the loop goes on from where it stopped. Reaching the
    // end of the file before n bytes gives false, with the front of the buffer already
    // overwritten.
    while (n > 0) {
        const ssize_t got = ::pread(fd, to, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to += got;
        n -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

// Leaves the stream's position just after the written bytes, so a plain write() that follows
// continues there and not at the former end.
void Stream::write_at(int64_t offset, const void* data, std::size_t n) {
    if (file_ == nullptr) fail("Cannot write the file " + name_ + ": it is not open");
    errno = 0;
    if (::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) write_failed();
    write(data, n);
}

void Stream::close() {
    if (file_ == nullptr) return;
    std::FILE* f = file_;
    // Nulled before anything can fail: when fail() throws below, the destructor finds no handle
    // and does not close it a second time.
    file_ = nullptr;
    if (!writing_) {
        std::fclose(f);
        return;
    }
    errno = 0;
    // ferror also catches a write that failed earlier although this flush succeeds; errno is then
    // still 0 and the reason reads "write error". The file is closed in either case, so the handle
    // is not leaked.
    const bool ok = std::fflush(f) == 0 && std::ferror(f) == 0;
    const std::string reason = errno != 0 ? std::strerror(errno) : "write error";
    const bool closed = std::fclose(f) == 0;
    const int close_error = errno;
    if (!closed || !ok) {
        // Cut short: it goes, and the run ends.
        incomplete_.remove();
        fail("Cannot write the file " + name_ + ": " + (ok ? std::string(std::strerror(close_error)) : reason));
    }
    // Complete on disk now: no longer removed.
    incomplete_.done();
}

// Call it after create(), which puts a new record into incomplete_.
void Stream::belongs_with(const FileNames& names, const std::string& name) { incomplete_.also(names.host_path(name)); }

// The result of fclose is ignored because the file is to be removed anyway.
void Stream::abandon() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    incomplete_.remove();
}

// Reaches further than abandon(): close() leaves writing_ set, so an output that was already
// completed is removed too. Clearing writing_ makes a second call leave the path alone.
void Stream::abandon_created() {
    abandon();
    if (writing_) remove_unfinished_file(path_);
    writing_ = false;
}

namespace {

// Writes the whole of `text` to fd; false with errno on a failure.
bool write_all(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        // A write may take only part: of 10 bytes it may accept 4, after which p stands 4 further
        // and 6 are left. A return of 0 sets no errno, so EIO is put there to give the callers a
        // reason to show.
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int create_temporary_beside(const FileNames& names, const std::string& name, std::string& temp) {
    // A name of its own in the file's folder, made here (O_EXCL, links not followed), so that
    // nothing that stands there is written through; short, so that it fits wherever the
    // file's own name does.
    const std::size_t slash = name.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = folder + format(".new_talvex-%ld-%d.part", static_cast<long>(::getpid()), attempt);
        fd = ::open(names.host_path(temp).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a name already taken leads to another attempt, and the numbers 0 to 101 are tried
        // before giving up; any other error ends the run at once.
        if (fd < 0 && (errno != EEXIST || attempt > 100)) fail("Cannot create the file " + name + ": " + std::strerror(errno));
    }
    return fd;
}

void write_whole_file(const FileNames& names, const std::string& name, const std::string& text) {
    WholeFile f(names, name);
    f.write(text);
    f.commit();
}

// Creating the file fills temp_, which pending_ then reads. Members are initialised in the order
// of their declaration, so the class must declare temp_ before fd_ and fd_ before pending_.
WholeFile::WholeFile(const FileNames& names, const std::string& name)
    : names_(names), name_(name), fd_(create_temporary_beside(names, name, temp_)),
      pending_(names.host_path(temp_)) {}

WholeFile::~WholeFile() {
    // Not committed: the temporary file goes with pending_.
    if (fd_ >= 0) ::close(fd_);
}

void WholeFile::write(const std::string& text) {
    buffer_ += text;
    // Gathers small pieces into writes of at least 1 MiB (1048576 bytes); what remains below that
    // goes out in commit().
    if (buffer_.size() >= (std::size_t{1} << 20)) flush();
}

void WholeFile::flush() {
    if (!write_all(fd_, buffer_)) fail("Cannot write the file " + name_ + ": " + std::strerror(errno));
    buffer_.clear();
}

// The order carries the guarantee: the data is flushed and synced before the rename puts it under
// the final name, so a failure up to then leaves an earlier file of that name as it was. Call it
// once, with no write() after it, since the descriptor is gone.
void WholeFile::commit() {
    flush();
    const bool synced = ::fsync(fd_) == 0;
    // Saved because close may change errno; the message below uses this one for a failed sync and
    // the later one for a failed close.
    const int error = errno;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!synced || !closed) fail("Cannot write the file " + name_ + ": " + std::strerror(synced ? errno : error));
    if (::rename(names_.host_path(temp_).c_str(), names_.host_path(name_).c_str()) != 0) {
        fail("Cannot write the file " + name_ + ": " + std::strerror(errno));
    }
    // Renamed: the temporary name is gone, the file is complete under its own.
    pending_.done();
}

namespace {

// A new private folder in the folder of `beside`; its host path.
std::string made_private_folder(const FileNames& names, const std::string& beside) {
    const std::string host = names.host_path(beside);
    const std::size_t slash = host.find_last_of('/');
    std::string tmpl = (slash == std::string::npos ? std::string() : host.substr(0, slash + 1)) +
                       format(".new_talvex-%ld-XXXXXX", static_cast<long>(::getpid()));
    // mkdtemp replaces the X's in place, hence the writable buffer, and creates the folder with
    // access for its owner only. tmpl then holds the real name.
    if (::mkdtemp(&tmpl[0]) == nullptr) fail("Cannot create the file " + beside + ": " + std::strerror(errno));
    return tmpl;
}

}  // namespace

PrivateFolder::PrivateFolder(const FileNames& names, const std::string& beside)
    : names_(names), path_(made_private_folder(names, beside)), folder_(path_) {}

// The order is needed: rmdir removes only an empty folder, so the named files and any leftovers go
// first. A file taken out by move_out() no longer stands under its path here.
PrivateFolder::~PrivateFolder() {
    files_.remove();
    // What a library left beside its file (a journal it did not name): the folder is the run's.
    if (DIR* d = ::opendir(path_.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string leaf = e->d_name;
            if (leaf != "." && leaf != "..") remove_unfinished_file(path_ + "/" + leaf);
        }
        ::closedir(d);
    }
    ::rmdir(path_.c_str());
}

// Creates nothing; it records the path for removal and returns it. This is a host path already, so
// it must not go through host_path() again.
std::string PrivateFolder::file(const std::string& leaf) {
    const std::string path = path_ + "/" + leaf;
    files_.also(path);
    return path;
}

// A rename cannot cross file systems, so name should lie on the one that holds the folder, as the
// name given to the constructor as beside normally does.
void PrivateFolder::move_out(const std::string& leaf, const std::string& name) {
    if (::rename((path_ + "/" + leaf).c_str(), names_.host_path(name).c_str()) != 0) {
        fail("Cannot write the file " + name + ": " + std::strerror(errno));
    }
}

void remove_earlier_file(const FileNames& names, const std::string& name) {
    const std::string path = names.host_path(name);
    struct stat st {};
    // lstat looks at a link itself, so a dangling link is found too, and the unlink below removes
    // the link and leaves its target alone.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return;
        fail("Cannot remove the file " + name + " of an earlier run: " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        fail("The name " + name + " is taken by something that is not a file (a folder, a pipe): it cannot hold "
             "this run's file; remove it or choose another name");
    }
    // A file that vanished between the look and the unlink is no failure, as the name is free
    // either way.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        fail("Cannot remove the file " + name + " of an earlier run: " + std::strerror(errno));
    }
}

}  // namespace platform
