// The SDL2 sound output: a ring of 16-bit samples that SDL's callback drains,
// and a producer that waits on it.
#include "live/sound_card.h"

#include <SDL.h>

#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "live/stop_signals.h"

namespace {

// Milliseconds of sound, at the device's rate.
constexpr uint32_t queue_lead_ms = 28;  // queued beyond the device's buffer
constexpr uint32_t device_buffer_ms = 10;  // one callback's worth (rounded to a power of two)
// Once the queue is empty, this many callbacks of silence pass before the
// last sample counts as heard: the device's buffer and the one being played.
constexpr int drain_callbacks = 3;
constexpr size_t ring_size = 1 << 16;  // samples; far more than the lead at any rate
// A device that has not called back for this long is taken to have stopped.
constexpr std::chrono::seconds stall_limit{2};
// A lost device's pacing behind the wall clock by more than this: the program
// has been waiting (at the prompt), and the pacing takes up the present.
constexpr std::chrono::milliseconds resync_after{50};

struct output_state {
    SDL_AudioDeviceID device = 0;
    std::mutex lock;
    std::condition_variable played;  // the callback took samples
    std::vector<int16_t> ring = std::vector<int16_t>(ring_size);
    uint64_t head = 0;             // samples written
    uint64_t tail = 0;             // samples taken by the callback
    uint64_t callbacks = 0;        // callbacks so far
    uint64_t empty_callbacks = 0;  // callbacks since the queue ran empty
    size_t lead = 0;               // samples that may wait in the ring
    std::vector<int16_t> pcm;
    // The device lost (only the producer's thread uses these).
    uint32_t rate = 0;             // samples per second
    bool device_lost = false;      // samples are dropped, their time paced to the wall clock
    bool device_stalled = false;   // it stopped calling back: its thread may never return
    std::chrono::steady_clock::time_point lost_anchor{};  // when sample lost_anchor_sample is heard
    uint64_t lost_anchor_sample = 0;
    uint64_t lost_written = 0;     // samples written, dropped ones included
    void (*tell_lost)(const char* reason) = nullptr;
};

output_state* output = nullptr;

void SDLCALL fill_device(void*, Uint8* stream, int length)
{
    auto* out = reinterpret_cast<int16_t*>(stream);
    size_t wanted = static_cast<size_t>(length) / sizeof(int16_t);
    size_t given = 0;
    {
        std::lock_guard<std::mutex> hold(output->lock);
        while (given < wanted && output->tail < output->head) {
            size_t at = static_cast<size_t>(output->tail % ring_size);
            size_t n = std::min<size_t>({wanted - given, ring_size - at,
                                         static_cast<size_t>(output->head - output->tail)});
            std::memcpy(out + given, &output->ring[at], n * sizeof(int16_t));
            given += n;
            output->tail += n;
        }
        ++output->callbacks;
        if (output->tail == output->head)
            ++output->empty_callbacks;
        else
            output->empty_callbacks = 0;
    }
    std::memset(out + given, 0, (wanted - given) * sizeof(int16_t));
    output->played.notify_all();
}

void close_output()
{
    if (output == nullptr || output->device == 0) return;
    // Closing joins SDL's audio thread, which a stalled device may hold
    // forever: the end of the process takes it instead.
    if (output->device_stalled) return;
    SDL_PauseAudioDevice(output->device, 1);
    SDL_CloseAudioDevice(output->device);
    output->device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// The wall-clock time at which a lost device would have played `sample`.
std::chrono::steady_clock::time_point lost_time_of(uint64_t sample)
{
    double seconds = (static_cast<double>(sample) - static_cast<double>(output->lost_anchor_sample)) / output->rate;
    return output->lost_anchor +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

// Takes the device as lost (with the lock held): the last sample it took is
// heard now, and those queued after it are dropped but keep their time.
// Returns the reason, for the handler, which is called without the lock.
const char* lose_device(bool stalled)
{
    output->device_lost = true;
    output->device_stalled = stalled;
    output->lost_anchor = std::chrono::steady_clock::now();
    output->lost_anchor_sample = output->tail;
    output->lost_written = output->head;
    return stalled ? "the device stopped playing" : "the device was disconnected";
}

void tell_lost(const char* reason)
{
    if (output->tell_lost != nullptr) output->tell_lost(reason);
}

// SDL's report of a device gone (it goes on calling back with silence).
bool device_disconnected() { return SDL_GetAudioDeviceStatus(output->device) == SDL_AUDIO_STOPPED; }

// Waits, without the lock, until the wall clock reaches `until`, in slices of
// a device buffer, each a chance to notice a stop signal.
void wait_lost_until(std::chrono::steady_clock::time_point until)
{
    for (;;) {
        if (stop_signal() != 0) exit_for_stop_signal();
        auto now = std::chrono::steady_clock::now();
        if (now >= until) return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            until - now, std::chrono::milliseconds(device_buffer_ms)));
    }
}

// Drops `count` samples of a lost device, returning when their time, less the
// lead, has come: the emulated clock keeps real time as with the device.
void pace_lost(size_t count)
{
    auto now = std::chrono::steady_clock::now();
    if (now > lost_time_of(output->lost_written) + resync_after) {
        output->lost_anchor = now;
        output->lost_anchor_sample = output->lost_written;
    }
    output->lost_written += count;
    wait_lost_until(lost_time_of(output->lost_written > output->lead ? output->lost_written - output->lead : 0));
}

// Waits up to one wake-up for the device to play. Returns why the device is
// lost (disconnected, or no callback for stall_limit: `seen` and
// `last_progress` follow its callbacks), or nullptr while it plays on.
const char* wait_for_device(std::unique_lock<std::mutex>& hold, uint64_t& seen,
                            std::chrono::steady_clock::time_point& last_progress)
{
    if (device_disconnected()) return lose_device(false);
    output->played.wait_for(hold, std::chrono::milliseconds(50));
    if (output->callbacks != seen) {
        seen = output->callbacks;
        last_progress = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - last_progress > stall_limit) {
        return lose_device(true);
    }
    return nullptr;
}

uint16_t power_of_two_at_most(uint32_t n)
{
    uint16_t p = 1;
    while (p <= n / 2 && p < 0x8000) p = static_cast<uint16_t>(p * 2);
    return p;
}

}  // namespace

bool sound_card::open(uint32_t rate, std::string& error)
{
    static bool registered = false;
    if (output == nullptr) output = new output_state;  // lives to the end of the process
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = SDL_GetError();
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(rate);
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = power_of_two_at_most(rate * device_buffer_ms / 1000 * 2);
    want.callback = fill_device;
    SDL_AudioSpec have{};
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        error = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    output->device = device;
    output->lead = rate * queue_lead_ms / 1000;
    output->rate = rate;
    if (!registered) {
        std::atexit(close_output);
        registered = true;
    }
    SDL_PauseAudioDevice(device, 0);
    return true;
}

void sound_card::write_samples(const float* samples, size_t count)
{
    if (output == nullptr) return;
    if (output->pcm.size() < count) output->pcm.resize(count);
    convert_to_pcm16(samples, output->pcm.data(), count);
    write_pcm16(output->pcm.data(), count);
}

void sound_card::on_device_lost(void (*tell)(const char* reason))
{
    if (output == nullptr) output = new output_state;
    output->tell_lost = tell;
}

void sound_card::write_pcm16(const int16_t* samples, size_t count)
{
    if (output == nullptr || output->device == 0) return;
    if (output->device_lost) return pace_lost(count);
    size_t put = 0;
    std::unique_lock<std::mutex> hold(output->lock);
    while (put < count) {
        // Wait while the ring holds the lead (or is full): one wake-up per
        // device buffer, each a chance to notice a stop signal or a lost device.
        auto last_progress = std::chrono::steady_clock::now();
        uint64_t seen = output->callbacks;
        const char* lost = nullptr;
        while (lost == nullptr && stop_signal() == 0) {
            if (device_disconnected())
                lost = lose_device(false);
            else if (output->head - output->tail < output->lead)
                break;
            else
                lost = wait_for_device(hold, seen, last_progress);
        }
        if (lost != nullptr) {
            hold.unlock();
            tell_lost(lost);
            return pace_lost(count - put);
        }
        if (stop_signal() != 0) {
            hold.unlock();
            silence();
            exit_for_stop_signal();
        }
        size_t room = ring_size - static_cast<size_t>(output->head - output->tail);
        size_t n = std::min(count - put, room);
        for (size_t i = 0; i < n; ++i)
            output->ring[static_cast<size_t>((output->head + i) % ring_size)] = samples[put + i];
        output->head += n;
        put += n;
    }
}

void sound_card::drain()
{
    if (output == nullptr || output->device == 0) return;
    if (output->device_lost) return wait_lost_until(lost_time_of(output->lost_written));
    std::unique_lock<std::mutex> hold(output->lock);
    auto last_progress = std::chrono::steady_clock::now();
    uint64_t seen = output->callbacks;
    while (!(output->tail == output->head && output->empty_callbacks >= drain_callbacks)) {
        if (stop_signal() != 0) {
            hold.unlock();
            silence();
            exit_for_stop_signal();
        }
        const char* lost = wait_for_device(hold, seen, last_progress);
        if (lost != nullptr) {
            hold.unlock();
            tell_lost(lost);
            return wait_lost_until(lost_time_of(output->lost_written));
        }
    }
}

void sound_card::silence()
{
    if (output == nullptr || output->device == 0) return;
    std::unique_lock<std::mutex> hold(output->lock);
    output->tail = output->head;  // the callback finds nothing more to play
    // Two more callbacks (at most 50 ms) give the device a whole buffer of
    // silence, so that it does not stop in the middle of a wave: some devices
    // play out their last buffer as they close.
    if (!output->device_lost) {
        uint64_t until = output->callbacks + 2;
        output->played.wait_for(hold, std::chrono::milliseconds(50), [&] { return output->callbacks >= until; });
    }
    hold.unlock();
    // Pausing takes SDL's mixer lock, which a stalled device's thread may
    // hold; such a device plays nothing anyway.
    if (!output->device_stalled) SDL_PauseAudioDevice(output->device, 1);
}

uint64_t sound_card::samples_played() const
{
    if (output == nullptr) return 0;
    std::lock_guard<std::mutex> hold(output->lock);
    return output->tail;
}
