// Files: where the run's file names are on this host, the checked file stream, and the
// whole-file writes and removals of a run's own files.
//
// Names: a run's file names are what its texts show; a FileNames object, which the face
// holds for the run and passes where files are opened, says where each one is. The
// dialogue's names have the form "c:\\images\\folder\\name.ext" (ImagesRoot); the command
// line's are host paths as given (names_as_given).
#ifndef TALVEX_FILES_H
#define TALVEX_FILES_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "interrupt.h"

namespace platform {

class FileNames {
public:
    virtual ~FileNames() = default;
    // The host path of the file `name`; a name that cannot be one ends the run.
    virtual std::string host_path(const std::string& name) const = 0;
};

// The dialogue's names: the leading "c:\\images\\" is replaced by the root folder and the
// other backslashes by '/'. A name with a ".." component, which would lead outside the root
// folder, is refused.
class ImagesRoot : public FileNames {
public:
    explicit ImagesRoot(std::string root);
    // The root folder a program run is given: TALVEX_ROOT, else $HOME/images, else images.
    static std::string from_environment();
    std::string host_path(const std::string& name) const override;

private:
    std::string root_;  // ends with '/'
};

// Names that are host paths already (the command line's, GDAL's).
class NamesAsGiven : public FileNames {
public:
    std::string host_path(const std::string& name) const override { return name; }
};
const FileNames& names_as_given();

// True when both names lead to one existing file (links followed, hard links included).
bool same_file(const FileNames& names, const std::string& a, const std::string& b);

// Ends the run with a message (status 1) when the name exists as a pipe or a socket:
// such a name would hang or fail a writer, and never keeps a result.
void refuse_pipe_output(const FileNames& names, const std::string& name);

// Writes `text` as the file `name`, whole: under a temporary name in its folder, flushed to
// disk, then renamed into place, so that the name holds the whole text or what it held
// before, never a part. A failure ends the run with a message naming `name` (status 1).
void write_whole_file(const FileNames& names, const std::string& name, const std::string& text);

// Creates a file of a name of its own in the folder of `name` (".new_talvex-PID-N.part"),
// exclusively and without following links, for a file to be renamed into place as `name`
// once complete; gives its name in `temp` and returns its descriptor, open for writing. The
// caller removes it unless it is renamed (IncompleteOutput). A failure ends the run with a
// message naming `name` (status 1).
int create_temporary_beside(const FileNames& names, const std::string& name, std::string& temp);

// The same for a text written in pieces (a summary of a million zones need not be held
// whole): the pieces go to a temporary name in the file's folder (made here, O_EXCL, links
// not followed) and commit() puts the file in place. Until then an interrupt removes the
// temporary file, and so does the object's end (a failed run); `name` keeps what it held.
class WholeFile {
public:
    WholeFile(const FileNames& names, const std::string& name);
    ~WholeFile();
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;
    void write(const std::string& text);
    // Flushed to disk and renamed into place.
    void commit();

private:
    void flush();
    const FileNames& names_;
    std::string name_;
    std::string temp_;  // the temporary name, as a name of `names`
    int fd_ = -1;
    std::string buffer_;
    IncompleteOutput pending_;
};

// A folder of the run's own beside an output (mkdtemp in the output's folder: private, never
// one that stood there), for a file that a library creates by its name and may accompany with
// files of its own (a GeoPackage's journal): the file is made in here, then renamed into
// place, so that nothing that stands at the output's name or beside it is written through.
// The folder goes with every file left in it at the object's end; an interrupt removes the
// files named by file() (as unfinished outputs), then the folder when that empties it.
class PrivateFolder {
public:
    // `beside`: a name of `names` whose folder holds the new folder.
    PrivateFolder(const FileNames& names, const std::string& beside);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    // The host path of `leaf` in the folder; an interrupt removes it until the folder ends.
    std::string file(const std::string& leaf);
    // Renames the file `leaf` of the folder to `name` (a name of `names`, in the folder the
    // private one lies in). A failure ends the run with a message naming `name`.
    void move_out(const std::string& leaf, const std::string& name);

private:
    const FileNames& names_;
    std::string path_;  // host path, no trailing '/'
    IncompleteOutput files_;
    IncompleteFolder folder_;
};

// Removes the file `name` that an earlier run left (nothing when there is none). A name that
// is neither a file nor a link (a folder, a pipe) ends the run with a message, as does a
// failure to remove it.
void remove_earlier_file(const FileNames& names, const std::string& name);

// A buffered file stream that knows the name it was opened under, which its messages give,
// and the host path that name has under the run's file names. Writes and closes are
// checked: a failure ends the run with a message naming the file (status 1).
class Stream {
public:
    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    Stream(Stream&& other) noexcept;
    Stream& operator=(Stream&& other) noexcept;
    ~Stream();

    // Opens an existing file for reading ("r" or "rb"); false when it cannot be opened.
    // why_unreadable() then tells the two cases apart: empty when no file of that name
    // exists, the system's reason when one exists but cannot be opened. A folder or a
    // device in place of the file ends the run with a message.
    bool open_read(const FileNames& names, const std::string& name, const char* mode);
    const std::string& why_unreadable() const { return unreadable_; }
    // Creates (or empties) a file for writing; failure ends the run with a message, as
    // does a pipe or a socket of that name, which is never opened. Until its close the
    // file counts as incomplete (IncompleteOutput).
    void create(const FileNames& names, const std::string& name, const char* mode);

    bool is_open() const { return file_ != nullptr; }
    const std::string& name() const { return name_; }

    void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void write(const void* data, std::size_t n);
    std::size_t read(void* data, std::size_t n);
    // The whole remaining contents; false when the file cannot be read.
    bool read_all(std::string& out);
    int64_t size();  // -1 when unknown
    // Back to the start of the file (a read stream).
    void rewind();
    // Reads n bytes at a byte offset of the file (a read stream); false when fewer are there.
    // On a read stream it leaves the position of read() alone, and several threads may call
    // it at once.
    bool read_at(int64_t offset, void* data, std::size_t n);
    // Writes n bytes at a byte offset of the file (checked like write).
    void write_at(int64_t offset, const void* data, std::size_t n);

    void close();  // checked for open-for-write streams; harmless when not open
    // A failed run's end: closed without a check, and the file removed when it is not
    // complete (a file created here and not closed since).
    void abandon();
    // The same, and the file this stream created removed even when it is complete.
    void abandon_created();
    // A complete file that belongs with this one: removed with it unless it is closed (a raw
    // image's descriptor).
    void belongs_with(const FileNames& names, const std::string& name);

private:
    [[noreturn]] void write_failed();
    std::FILE* file_ = nullptr;
    std::string name_;
    std::string path_;
    std::string unreadable_;
    bool writing_ = false;
    IncompleteOutput incomplete_;
};

}  // namespace platform

#endif
