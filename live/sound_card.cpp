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
    bool device_stalled = false;   // the device stopped calling back: writes are dropped
    std::vector<int16_t> pcm;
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
    SDL_PauseAudioDevice(output->device, 1);
    SDL_CloseAudioDevice(output->device);
    output->device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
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

void sound_card::write_pcm16(const int16_t* samples, size_t count)
{
    if (output == nullptr || output->device == 0 || output->device_stalled) return;
    size_t put = 0;
    std::unique_lock<std::mutex> hold(output->lock);
    while (put < count) {
        // Wait while the ring holds the lead (or is full): one wake-up per
        // device buffer, each a chance to notice a stop signal.
        auto last_progress = std::chrono::steady_clock::now();
        uint64_t seen = output->callbacks;
        while (output->head - output->tail >= output->lead && stop_signal() == 0) {
            output->played.wait_for(hold, std::chrono::milliseconds(50));
            if (output->callbacks != seen) {
                seen = output->callbacks;
                last_progress = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - last_progress > stall_limit) {
                output->device_stalled = true;  // the device stopped playing: stop waiting for it
                return;
            }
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
    if (output->device_stalled) return;
    std::unique_lock<std::mutex> hold(output->lock);
    auto last_progress = std::chrono::steady_clock::now();
    uint64_t seen = output->callbacks;
    while (!(output->tail == output->head && output->empty_callbacks >= drain_callbacks)) {
        if (stop_signal() != 0) {
            hold.unlock();
            silence();
            exit_for_stop_signal();
        }
        output->played.wait_for(hold, std::chrono::milliseconds(50));
        if (output->callbacks != seen) {
            seen = output->callbacks;
            last_progress = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - last_progress > stall_limit) {
            return;  // a device that stopped calling back is not waited for
        }
    }
}

void sound_card::silence()
{
    if (output == nullptr || output->device == 0) return;
    {
        std::lock_guard<std::mutex> hold(output->lock);
        output->tail = output->head;  // the callback finds nothing more to play
    }
    SDL_PauseAudioDevice(output->device, 1);
}

uint64_t sound_card::samples_played() const
{
    if (output == nullptr) return 0;
    std::lock_guard<std::mutex> hold(output->lock);
    return output->tail;
}
