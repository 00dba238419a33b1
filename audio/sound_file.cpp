// Writing sound files with libsndfile.
#include "audio/sound_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Encodes blocks of mono samples into a sound file that takes its target name only once everything
// has been written. Opening picks the container and sample format, creates a temporary file and
// hands libsndfile a set of callbacks; encoded bytes then come back through io_write, which
// gathers them in one block before they reach the descriptor. Committing closes libsndfile,
// flushes, closes the descriptor and renames, in that order, while discarding undoes an open that
// did not get that far. A process-wide table of temporary paths lets exit code delete leftovers
// without reaching the writer objects.
const char supported_sound_extensions[] = ".wav, .flac, .ogg, .aiff, .au";

bool sound_file_io::put(const void* data, size_t size, sf_count_t at)
{
    const char* p = static_cast<const char*>(data);
    // pwrite may take only part of the data, so the loop advances by what was written and tries
    // again.
    while (size > 0) {
        ssize_t put = pwrite(fd, p, size, at);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // The first failure is kept. A return of 0 sets no errno, so EIO is recorded for it.
            if (error == 0) error = put < 0 ? errno : EIO;
            return false;
        }
        p += put;
        size -= static_cast<size_t>(put);
        at += put;
    }
    return true;
}

bool sound_file_io::flush()
{
    // With nothing buffered, the result still reports an earlier failed write, which is how commit
    // learns of it.
    if (fill == 0) return error == 0;
    bool ok = put(buffer.data(), fill, start);
    fill = 0;
    return ok;
}

namespace {

struct container {
    const char* extension;
    int format;
};
constexpr container containers[] = {
    {".wav", SF_FORMAT_WAV},   {".flac", SF_FORMAT_FLAC}, {".ogg", SF_FORMAT_OGG},
    {".aiff", SF_FORMAT_AIFF}, {".aif", SF_FORMAT_AIFF},  {".au", SF_FORMAT_AU},
};

// Temporary files of writers not yet committed (one per writer at most).
constexpr int max_unfinished = 4;
// Static storage starts zeroed, and an empty first character marks a free slot.
char unfinished[max_unfinished][4096];

void remember(const std::string& path)
{
    for (auto& slot : unfinished)
        if (slot[0] == '\0' && path.size() < sizeof slot) {
            std::memcpy(slot, path.c_str(), path.size() + 1);
            return;
        }
}

void forget(const std::string& path)
{
    for (auto& slot : unfinished)
        if (path == slot) slot[0] = '\0';
}

// libsndfile's file I/O, buffered in large blocks: it writes in pieces of a
// few kilobytes, which as system calls would cost more than the synthesis.
constexpr size_t io_buffer_size = 1 << 20;

sf_count_t io_length(void* user) { return static_cast<sound_file_io*>(user)->length; }

sf_count_t io_tell(void* user) { return static_cast<sound_file_io*>(user)->position; }

sf_count_t io_seek(sf_count_t offset, int whence, void* user)
{
    auto* io = static_cast<sound_file_io*>(user);
    // Seeking moves only the position: with length 1000, an offset of -4 from the end gives 996.
    // The buffer stays as it is until the next read or write.
    sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? io->position + offset : io->length + offset;
    if (to < 0) return -1;
    io->position = to;
    return to;
}

sf_count_t io_read(void* ptr, sf_count_t count, void* user)
{
    auto* io = static_cast<sound_file_io*>(user);
    // Buffered bytes must reach the file first, or pread would not see them.
    if (!io->flush()) return 0;
    ssize_t got = pread(io->fd, ptr, static_cast<size_t>(count), io->position);
    if (got <= 0) return 0;
    io->position += got;
    return got;
}

sf_count_t io_write(const void* ptr, sf_count_t count, void* user)
{
    auto* io = static_cast<sound_file_io*>(user);
    size_t n = static_cast<size_t>(count);
    // The buffer holds one contiguous run of the file. With start 0 and fill 44, a write at
    // position 0 does not continue at 44, so the run is flushed first; so is one that lacks room
    // for n more bytes.
    if (io->fill > 0 && (io->position != io->start + static_cast<sf_count_t>(io->fill) ||
                         io->fill + n > io->buffer.size()))
        if (!io->flush()) return 0;
    // A block this large bypasses the buffer, which is empty by now because the test above flushed
    // any earlier bytes.
    if (n >= io->buffer.size()) {
        if (!io->put(ptr, n, io->position)) return 0;
    } else {
        if (io->fill == 0) io->start = io->position;
        std::memcpy(io->buffer.data() + io->fill, ptr, n);
        io->fill += n;
    }
    io->position += count;
    // Rewriting earlier bytes leaves the length alone; only writing past the end extends it.
    if (io->position > io->length) io->length = io->position;
    return count;
}

SF_VIRTUAL_IO virtual_io{io_length, io_seek, io_read, io_write, io_tell};

std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

void discard_unfinished_sound_files()
{
    for (auto& slot : unfinished)
        if (slot[0] != '\0') {
            unlink(slot);
            slot[0] = '\0';
        }
}

int sound_container_for(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: in "/a.b/song" the dot is at 2 and the
    // slash at 4, so there is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
    std::string ext = lower(path.substr(dot));
    for (const container& c : containers)
        if (ext == c.extension) return c.format;
    return 0;
}

sound_file_writer::~sound_file_writer() { discard(); }

void sound_file_writer::discard()
{
    // sf_close can still write through the callbacks, so it must run before the descriptor is
    // closed and io_ is freed.
    if (file_ != nullptr) sf_close(file_);
    file_ = nullptr;
    if (io_ != nullptr && io_->fd >= 0) close(io_->fd);
    io_.reset();
    if (!temp_path_.empty()) {
        unlink(temp_path_.c_str());
        forget(temp_path_);
        temp_path_.clear();
    }
}

bool sound_file_writer::open(const std::string& path, uint32_t rate, sample_encoding encoding,
                             std::string& error)
{
    int format = sound_container_for(path);
    if (format == 0) {
        size_t dot = path.find_last_of('.');
        size_t slash = path.find_last_of('/');
        bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
        error = "unknown sound file type " + (has_ext ? "'" + path.substr(dot) + "'" : "(no extension)") +
                " for " + path + " (supported: " + supported_sound_extensions + ")";
        return false;
    }
    int subtype = encoding == sample_encoding::pcm24   ? SF_FORMAT_PCM_24
                  : encoding == sample_encoding::float32 ? SF_FORMAT_FLOAT
                                                         : SF_FORMAT_PCM_16;
    if (format == SF_FORMAT_OGG) subtype = SF_FORMAT_VORBIS;
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 1;
    info.format = format | subtype;
    if (!sf_format_check(&info)) {
        error = "can't write " + path + ": the file type does not take these samples";
        return false;
    }

    std::string temp = path + ".partXXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        error = "can't write " + path + ": " + std::strerror(errno);
        return false;
    }
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives the
    // file mode 0644.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);  // a plain new file's permissions, not mkstemp's 0600
    temp_path_ = temp;
    remember(temp_path_);
    io_ = std::make_unique<sound_file_io>();
    io_->fd = fd;
    io_->buffer.resize(io_buffer_size);
    file_ = sf_open_virtual(&virtual_io, SFM_WRITE, &info, io_.get());
    if (file_ == nullptr) {
        error = "can't write " + path + ": " + sf_strerror(nullptr);
        discard();
        return false;
    }
    // Makes libsndfile clip out-of-range floats when converting to integers. 16-bit samples are
    // already clamped by convert_to_pcm16.
    if (subtype != SF_FORMAT_PCM_16) sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    path_ = path;
    // Ogg takes the float path even if pcm16 was asked for, and takes_pcm16 then answers false.
    // The synthesizer asks that once, in its constructor, so open has to come first.
    encoding_ = format == SF_FORMAT_OGG ? sample_encoding::float32 : encoding;
    return true;
}

void sound_file_writer::write_samples(const float* samples, size_t count)
{
    // After the first failure further samples are dropped, and commit reports the stored message.
    if (file_ == nullptr || !write_error_.empty()) return;
    sf_count_t put;
    if (encoding_ == sample_encoding::pcm16) {
        if (pcm_.size() < count) pcm_.resize(count);
        convert_to_pcm16(samples, pcm_.data(), count);
        put = sf_write_short(file_, pcm_.data(), static_cast<sf_count_t>(count));
    } else {
        put = sf_write_float(file_, samples, static_cast<sf_count_t>(count));
    }
    if (put != static_cast<sf_count_t>(count)) write_error_ = sf_strerror(file_);
}

void sound_file_writer::write_pcm16(const int16_t* samples, size_t count)
{
    if (file_ == nullptr || !write_error_.empty()) return;
    if (sf_write_short(file_, samples, static_cast<sf_count_t>(count)) != static_cast<sf_count_t>(count))
        write_error_ = sf_strerror(file_);
}

bool sound_file_writer::commit(std::string& error)
{
    if (file_ == nullptr) {
        error = "can't write " + path_ + ": not open";
        return false;
    }
    int closed = sf_close(file_);
    file_ = nullptr;
    if (write_error_.empty() && closed != 0) write_error_ = sf_error_number(closed);
    if (!io_->flush() && write_error_.empty()) write_error_ = std::strerror(io_->error);
    if (close(io_->fd) != 0 && write_error_.empty()) write_error_ = std::strerror(errno);
    // Keeps discard from closing the same descriptor again if a later step fails.
    io_->fd = -1;
    if (write_error_.empty() && rename(temp_path_.c_str(), path_.c_str()) != 0)
        write_error_ = std::strerror(errno);
    if (!write_error_.empty()) {
        error = "can't write " + path_ + ": " + write_error_;
        discard();
        return false;
    }
    forget(temp_path_);
    // An empty path tells discard, and so the destructor, that there is nothing left to delete.
    temp_path_.clear();
    return true;
}
