#include "platform/sound/speaker_tone.h"

#include "platform/sound/alsa_abi.h"
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/terminal/signals.h"

namespace agendum {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned sampleRate = 48000;
constexpr std::int16_t amplitude = 6000;
constexpr unsigned latencyMicroseconds = 100000;
// Samples are written this far ahead of the clock, so the device never runs dry between notes.
constexpr double leadSeconds = 0.06;
// Samples that fell due longer ago than this (the device took long to open) are skipped.
constexpr double lateSeconds = 0.25;
// The device is closed this long after the last note has been written out.
constexpr double idleCloseSeconds = 0.5;
// Failed writes in a row before the run goes on in silence (a sound server that died).
constexpr int failuresBeforeSilence = 5;
constexpr auto writeTick = std::chrono::milliseconds(10);
// The longest the end of the run waits for the worker; a hung device is abandoned after it.
constexpr auto exitGrace = std::chrono::milliseconds(200);
constexpr long long chunkFrames = 2400;

double secondsOf(Clock::time_point time) { return std::chrono::duration<double>(time.time_since_epoch()).count(); }

double secondsNow() { return secondsOf(Clock::now()); }

Clock::time_point timePointOf(double seconds) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

long long framesIn(double seconds) { return std::llround(seconds * sampleRate); }

// The few entry points of libasound, found at run time so that the program starts without it.
struct Alsa {
    decltype(&::snd_lib_error_set_handler) setErrorHandler = nullptr;
    decltype(&::snd_pcm_open) open = nullptr;
    decltype(&::snd_pcm_set_params) setParams = nullptr;
    decltype(&::snd_pcm_writei) writei = nullptr;
    decltype(&::snd_pcm_recover) recover = nullptr;
    decltype(&::snd_pcm_state) state = nullptr;
    decltype(&::snd_pcm_start) start = nullptr;
    decltype(&::snd_pcm_close) close = nullptr;
};

// Library messages would land in the middle of the screen.
void silentAlsaError(const char*, int, const char*, int, const char*, ...) {}

template <typename Function>
bool findSymbol(void* library, const char* name, Function& function) {
    void* address = dlsym(library, name);
    if (address == nullptr) return false;
    static_assert(sizeof function == sizeof address);
    std::memcpy(&function, &address, sizeof function);
    return true;
}

bool loadAlsa(Alsa& alsa) {
    // Never unloaded: an abandoned worker may still come back from a call into it at the end.
    void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    const bool found = findSymbol(library, "snd_lib_error_set_handler", alsa.setErrorHandler) &&
                       findSymbol(library, "snd_pcm_open", alsa.open) &&
                       findSymbol(library, "snd_pcm_set_params", alsa.setParams) &&
                       findSymbol(library, "snd_pcm_writei", alsa.writei) &&
                       findSymbol(library, "snd_pcm_recover", alsa.recover) &&
                       findSymbol(library, "snd_pcm_state", alsa.state) &&
                       findSymbol(library, "snd_pcm_start", alsa.start) &&
                       findSymbol(library, "snd_pcm_close", alsa.close);
    if (!found) return false;
    alsa.setErrorHandler(silentAlsaError);
    return true;
}

struct Command {
    bool start;  // false: stop
    int frequency;
    double at;
    double seconds;
};

// What the program's thread and the worker share. The worker holds it too, so a worker that is
// abandoned in a hung call never touches freed memory when it comes back.
struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    std::deque<Command> commands;
    bool quit = false;
    double quitAt = 0;
    bool done = false;
};

// The worker's side: the device, and the notes not yet written out. Only the worker touches it.
class Player {
public:
    explicit Player(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    void run();

private:
    struct Segment {
        int frequency;
        double startsAt;
        long long frames;
        long long written = 0;
        bool cut = false;  // its length is final: a later command ended it
    };
    enum class Device { Untried, Open, Closed, Failed };

    void apply(const Command& command);
    void cutSounding(double at);
    void pump(double now);
    bool openDevice();
    void closeDevice();
    bool writeFrom(Segment& segment, long long upTo);
    bool busy() const { return !segments_.empty(); }

    std::shared_ptr<Shared> shared_;
    Alsa alsa_;
    snd_pcm_t* pcm_ = nullptr;
    Device device_ = Device::Untried;
    int failures_ = 0;
    double idleSince_ = 0;
    std::deque<Segment> segments_;
    std::vector<std::int16_t> buffer_ = std::vector<std::int16_t>(chunkFrames);
};

void Player::run() {
    std::vector<Command> taken;
    for (;;) {
        bool quitting = false;
        double quitAt = 0;
        {
            std::unique_lock lock(shared_->mutex);
            const auto ready = [&] { return !shared_->commands.empty() || shared_->quit; };
            if (busy())
                shared_->wake.wait_for(lock, writeTick, ready);
            else if (device_ == Device::Open)
                shared_->wake.wait_until(lock, timePointOf(idleSince_ + idleCloseSeconds), ready);
            else
                shared_->wake.wait(lock, ready);
            taken.assign(shared_->commands.begin(), shared_->commands.end());
            shared_->commands.clear();
            quitting = shared_->quit;
            quitAt = shared_->quitAt;
        }
        for (const Command& command : taken) apply(command);
        if (quitting) {
            // What is due goes out to an open device; a closed one is not opened for it.
            cutSounding(quitAt);
            if (device_ == Device::Open) pump(secondsNow());
            break;
        }
        const double now = secondsNow();
        pump(now);
        if (!busy() && device_ == Device::Open && now >= idleSince_ + idleCloseSeconds) closeDevice();
    }
    closeDevice();
    std::lock_guard lock(shared_->mutex);
    shared_->done = true;
    shared_->finished.notify_all();
}

void Player::apply(const Command& command) {
    cutSounding(command.at);
    if (command.start) segments_.push_back({command.frequency, command.at, framesIn(command.seconds)});
}

void Player::cutSounding(double at) {
    if (segments_.empty() || segments_.back().cut) return;
    Segment& sounding = segments_.back();
    sounding.frames = std::max(sounding.written, std::min(sounding.frames, framesIn(at - sounding.startsAt)));
    sounding.cut = true;
}

void Player::pump(double now) {
    if (segments_.empty()) return;
    if (device_ != Device::Open && device_ != Device::Failed && !openDevice()) device_ = Device::Failed;
    if (device_ == Device::Failed) {
        segments_.clear();
        return;
    }
    // Opening can take a while: what is due is measured after it.
    now = secondsNow();
    while (!segments_.empty()) {
        Segment& segment = segments_.front();
        const long long stale = framesIn(now - lateSeconds - segment.startsAt);
        segment.written = std::clamp(stale, segment.written, segment.frames);
        const long long due =
            segment.cut ? segment.frames : std::min(segment.frames, framesIn(now + leadSeconds - segment.startsAt));
        if (segment.written < due && !writeFrom(segment, due)) break;
        if (segment.written < segment.frames) break;
        segments_.pop_front();
        idleSince_ = now;
    }
    if (device_ == Device::Failed) segments_.clear();
}

// Writes without blocking; false when the device takes no more for now or has failed.
bool Player::writeFrom(Segment& segment, long long upTo) {
    // A square wave from the note's own start, in whole-number arithmetic so it never drifts;
    // above half the sample rate it could only alias, so it is silent there.
    const bool audible = static_cast<unsigned>(segment.frequency) * 2 < sampleRate;
    while (segment.written < upTo) {
        const long long count = std::min(chunkFrames, upTo - segment.written);
        for (long long i = 0; i < count; ++i) {
            const long long frame = segment.written + i;
            const bool high = (frame * segment.frequency % sampleRate) * 2 < sampleRate;
            buffer_[i] = audible ? (high ? amplitude : static_cast<std::int16_t>(-amplitude)) : 0;
        }
        const snd_pcm_sframes_t result = alsa_.writei(pcm_, buffer_.data(), static_cast<snd_pcm_uframes_t>(count));
        if (result == -EAGAIN) return false;
        if (result < 0) {
            // An underrun after a pause is put right by the recovery; a dead server is not.
            if (++failures_ >= failuresBeforeSilence || alsa_.recover(pcm_, static_cast<int>(result), 1) < 0) {
                closeDevice();
                device_ = Device::Failed;
            }
            return false;
        }
        failures_ = 0;
        segment.written += result;
        if (alsa_.state(pcm_) == SND_PCM_STATE_PREPARED) alsa_.start(pcm_);
        if (result < count) return false;
    }
    return true;
}

bool Player::openDevice() {
    if (device_ == Device::Untried && !loadAlsa(alsa_)) return false;
    if (alsa_.open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        pcm_ = nullptr;
        return false;
    }
    if (alsa_.setParams(pcm_, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, sampleRate, 1,
                        latencyMicroseconds) < 0) {
        alsa_.close(pcm_);
        pcm_ = nullptr;
        return false;
    }
    device_ = Device::Open;
    failures_ = 0;
    return true;
}

void Player::closeDevice() {
    // The close also lets a buffering plugin pass on the end of the last note.
    if (pcm_ != nullptr) alsa_.close(pcm_);
    pcm_ = nullptr;
    if (device_ == Device::Open) device_ = Device::Closed;
}

}  // namespace

struct SpeakerTone::Worker {
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::thread thread;
    bool tried = false;

    void post(const Command& command) {
        if (!tried) begin();
        if (!thread.joinable()) return;
        std::lock_guard lock(shared->mutex);
        shared->commands.push_back(command);
        shared->wake.notify_one();
    }

    // The worker starts with the first note, with every signal blocked, so that the signals
    // reach the program's thread and no library call of the worker is interrupted.
    void begin() {
        tried = true;
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous);
        try {
            thread = std::thread([shared = shared] { Player(shared).run(); });
        } catch (const std::system_error&) {
            // No thread to be had: the notes keep their time in silence.
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
};

SpeakerTone::SpeakerTone(PauseWatch* pauseWatch) : worker_(std::make_unique<Worker>()), pauseWatch_(pauseWatch) {}

SpeakerTone::~SpeakerTone() {
    if (!worker_->thread.joinable()) return;
    std::unique_lock lock(worker_->shared->mutex);
    worker_->shared->quit = true;
    worker_->shared->quitAt = secondsNow();
    worker_->shared->wake.notify_one();
    const bool done = worker_->shared->finished.wait_for(lock, exitGrace, [&] { return worker_->shared->done; });
    lock.unlock();
    // A worker stuck in the device keeps its own share of the state and the library stays loaded,
    // so it may be left to the end of the process.
    if (done)
        worker_->thread.join();
    else
        worker_->thread.detach();
}

void SpeakerTone::startTone(int frequency, double seconds) {
    worker_->post({true, frequency, secondsNow(), seconds});
}

void SpeakerTone::stopTone() {
    worker_->post({false, 0, secondsNow(), 0});
}

double SpeakerTone::clockNow() {
    return secondsNow();
}

void SpeakerTone::waitUntil(double time) { pauseUntil(timePointOf(time), pauseWatch_); }

}  // namespace agendum
