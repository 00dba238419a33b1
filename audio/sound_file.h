// Sound files through libsndfile: the container from the file name's
// extension, written to a temporary file beside the target and renamed over it
// only when complete, so that an existing file is never left half replaced.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/sample_sink.h"

enum class sample_encoding { pcm16, pcm24, float32 };

// The extensions understood, for messages: ".wav, .flac, .ogg, .aiff, .au".
extern const char supported_sound_extensions[];

// The libsndfile container for `path`'s extension (case-insensitive), or 0.
int sound_container_for(const std::string& path);

// The file under a writer, as libsndfile's virtual I/O sees it.
struct sound_file_io {
    int fd = -1;
    std::vector<char> buffer;  // written data not yet in the file
    size_t fill = 0;           // bytes in buffer
    sf_count_t start = 0;      // file offset of buffer[0]
    sf_count_t position = 0;   // libsndfile's position
    sf_count_t length = 0;     // the file's length as written
    int error = 0;             // errno of the first failed write
    bool put(const void* data, size_t size, sf_count_t at);
    bool flush();
};

class sound_file_writer : public sample_sink {
public:
    sound_file_writer() = default;
    sound_file_writer(const sound_file_writer&) = delete;
    sound_file_writer& operator=(const sound_file_writer&) = delete;
    // Removes the temporary file unless commit() succeeded.
    ~sound_file_writer() override;

    // Creates the temporary file for a mono file at `rate` Hz. Returns false
    // with `error` set to a message ("unknown sound file type ...", "can't
    // write ...: reason"). Ogg files are Vorbis; FLAC takes no float samples.
    bool open(const std::string& path, uint32_t rate, sample_encoding encoding, std::string& error);

    void write_samples(const float* samples, size_t count) override;
    bool takes_pcm16() const override { return encoding_ == sample_encoding::pcm16; }
    void write_pcm16(const int16_t* samples, size_t count) override;

    // Finishes the file and renames it over the target. False with `error` if
    // any write failed (the target is then left as it was).
    bool commit(std::string& error);

private:
    void discard();

    std::unique_ptr<sound_file_io> io_;
    SNDFILE* file_ = nullptr;
    std::string path_;
    std::string temp_path_;
    sample_encoding encoding_ = sample_encoding::pcm16;
    std::vector<int16_t> pcm_;
    std::string write_error_;  // the first failure, if any
};

// Removes every temporary file of a writer not yet committed: for exits that
// bypass destructors (std::exit). Safe to call more than once.
void discard_unfinished_sound_files();
