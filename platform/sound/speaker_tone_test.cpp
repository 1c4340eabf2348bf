/*
 * Plays tones in forked children and judges them from the parent. A child reports its timings as
 * text through a pipe, while sound and error output go to files in a temporary directory. The
 * parent draws the same seeded tune itself, so it knows which pitches and lengths to expect. One
 * test measures the captured samples, another checks the timing without a usable device, and the
 * last interrupts a wait with signals.
 */
#include "platform/sound/speaker_tone.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sound/alert_tune.h"
#include "platform/random.h"
#include "platform/run_error.h"
#include "platform/terminal/signals.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace agendum {
namespace {

// Must equal the rate in captureConfig, as sample positions are turned into seconds and hertz with
// it.
constexpr double captureRate = 48000;
// Parent and child both seed with this value; that alone makes drawnTune match what the child
// plays.
constexpr float tuneSeed = 30000.25f;

// ALSA's "default" through a format converter into a raw file, as fast as it is written.
std::string captureConfig(const std::string& capturePath) {
    // The plug converts whatever the tone writes to 16-bit mono, so readSamples has one layout to
    // read: two bytes a frame, 96000 bytes a second.
    return "pcm.!default {\n"
           "    type plug\n"
           "    slave {\n"
           "        pcm { type file  slave.pcm { type null }  file \"" + capturePath + "\"  format \"raw\" }\n"
           "        format S16_LE\n"
           "        rate 48000\n"
           "        channels 1\n"
           "    }\n"
           "}\n";
}

// The defaults describe a failure, so an early return from runInChild fails the callers' inTime
// checks.
struct ChildOutcome {
    bool inTime = false;
    int status = -1;
    std::string report;
};

// Runs body in a forked child (ALSA reads its configuration once per process) and returns what
// it wrote. meanwhile gets the child's pid and its first line. The child is killed after 15 s.
ChildOutcome runInChild(const std::function<void(int reportFd)>& body,
                        const std::function<void(pid_t, const std::string&)>& meanwhile = {}) {
    ChildOutcome outcome;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return outcome;
    // The normal end of a process, with static destructors and all.
    ChildProcess child(
        [&] {
            // Each process closes the end it does not use; were the parent to keep its write end
            // open, readUntilEnd would never see the end of the report.
            close(pipeFds[0]);
            body(pipeFds[1]);
            close(pipeFds[1]);
            return 0;
        },
        ChildProcess::Exit::Normal);
    close(pipeFds[1]);
    // One deadline covers the first line, the rest of the report and the exit together, not 15 s
    // for each.
    const Deadline deadline(15);
    if (meanwhile && child.started() && readUntilSeen(pipeFds[0], outcome.report, "\n", deadline))
        meanwhile(child.pid(), outcome.report.substr(0, outcome.report.find('\n')));
    outcome.inTime = child.started() && readUntilEnd(pipeFds[0], outcome.report, deadline);
    close(pipeFds[0]);
    // The report's end comes before the exit's destructors: the exit gets the rest of the time.
    outcome.inTime = outcome.inTime && child.waitEnd(deadline);
    child.kill();
    outcome.status = child.status();
    return outcome;
}

void report(int fd, const std::string& text) {
    ssize_t written = write(fd, text.data(), text.size());
    (void)written;
}

std::vector<AlertNote> drawnTune() {
    RandomGenerator random;
    random.seedRandom(tuneSeed);
    std::vector<AlertNote> notes;
    for (int index = 0; index < 4; ++index) {
        // Drawn into a variable first because C++ leaves the order of evaluating arguments open,
        // and the pitch has to take the earlier number.
        const float pitchDraw = random.randomNumber();
        notes.push_back(alertNote(index, pitchDraw, random.randomNumber()));
    }
    return notes;
}

struct TuneRun {
    ChildOutcome child;
    // An empty report leaves both times at -1, which the lower bounds in expectOnTime reject.
    double tuneSeconds = -1;     // until playAlertTune returned
    double destroySeconds = -1;  // the SpeakerTone's destructor
    std::string errorOutput;     // the child's standard error
};

// Plays the seeded tune through a SpeakerTone under the ALSA configuration text and destroys the
// tone, either while the last note sounds or after it has ended.
TuneRun playTune(const TempDir& dir, const std::string& configText, bool waitForLastNote) {
    const std::string configPath = dir.file("asound.conf");
    const std::string errorPath = dir.file("stderr.txt");
    writeFileBytes(configPath, configText);
    const double lastSeconds = drawnTune()[3].duration / ticksPerSecond;
    TuneRun run;
    run.child = runInChild([&](int reportFd) {
        // Standard error goes to a file, where the parent can later read whatever ALSA printed.
        const int errorFd = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(errorFd, STDERR_FILENO);
        // Has to be set before the tone first uses ALSA; being set in the child, it does not reach
        // the next run.
        setenv("ALSA_CONFIG_PATH", configPath.c_str(), 1);
        RandomGenerator random;
        random.seedRandom(tuneSeed);
        double tuneSeconds = 0;
        // Declared outside the block so that it outlives the tone, whose destructor runs at the
        // closing brace.
        std::chrono::steady_clock::time_point destroyFrom;
        {
            SpeakerTone tone;
            NotePlayer notes(tone);
            const double begin = tone.clockNow();
            playAlertTune(notes, random);
            tuneSeconds = tone.clockNow() - begin;
            // playAlertTune returns as the fourth note starts, so this wait ends 50 ms after that
            // note should have stopped.
            if (waitForLastNote) tone.waitUntil(tone.clockNow() + lastSeconds + 0.05);
            destroyFrom = std::chrono::steady_clock::now();
        }
        const std::chrono::duration<double> destroy = std::chrono::steady_clock::now() - destroyFrom;
        report(reportFd, std::to_string(tuneSeconds) + " " + std::to_string(destroy.count()) + "\n");
    });
    std::istringstream(run.child.report) >> run.tuneSeconds >> run.destroySeconds;
    run.errorOutput = readFileBytes(errorPath).value_or("");
    return run;
}

// The tune returns when its fourth note starts, the end does not wait on the device, and ALSA
// prints nothing.
void expectOnTime(const TuneRun& run, const std::string& label) {
    // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
    ASSERT_TRUE(run.child.inTime) << label;
    EXPECT_TRUE(WIFEXITED(run.child.status) && WEXITSTATUS(run.child.status) == 0) << label << ": " << run.child.status;
    const std::vector<AlertNote> notes = drawnTune();
    const double firstThree = (notes[0].duration + notes[1].duration + notes[2].duration) / ticksPerSecond;
    // The fourth note is left out, as the tune does not wait for it. With 2 s for the first three,
    // 1.999 s to 2.06 s passes.
    EXPECT_GE(run.tuneSeconds, firstThree - 0.001) << label;
    EXPECT_LE(run.tuneSeconds, firstThree * 1.03) << label;
    EXPECT_GE(run.destroySeconds, 0) << label;
    // The destructor may wait about 200 ms for the worker; the rest is slack for a busy machine.
    EXPECT_LT(run.destroySeconds, 0.3) << label;
    EXPECT_EQ(run.errorOutput, "") << label;
}

std::vector<std::int16_t> readSamples(const std::string& path) {
    const std::string bytes = readFileBytes(path).value_or("");
    std::vector<std::int16_t> samples;
    // Low byte first: 0x34 0x12 gives 0x1234. Without the unsigned casts a low byte from 0x80 up
    // would be sign-extended over the high one. An odd last byte is dropped.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        samples.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                                    static_cast<unsigned char>(bytes[i + 1]) << 8));
    return samples;
}

// Positions where the wave rises through zero.
std::vector<long> risingCrossings(const std::vector<std::int16_t>& samples) {
    std::vector<long> crossings;
    // Gives one position a period, the first sample no longer below zero: -5 -5 5 5 -5 5 yields 2
    // and 5.
    for (std::size_t i = 1; i < samples.size(); ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0) crossings.push_back(static_cast<long>(i));
    return crossings;
}

// Where the periods change from the earlier note's pitch to the later one's, searched between
// the middles of the two notes: the crossing that leaves the fewest periods on the wrong side.
long noteBoundary(const std::vector<long>& crossings, double from, double to, double earlierHertz, double laterHertz) {
    // Holds indexes into crossings; index j stands for the period from crossing j to j + 1, so the
    // last crossing has none.
    std::vector<std::size_t> window;
    for (std::size_t j = 0; j + 1 < crossings.size(); ++j)
        if (crossings[j] >= from && crossings[j] < to) window.push_back(j);
    // A boundary of -1 gives the note before it a negative length, which fails the length check.
    if (window.empty()) return -1;
    std::vector<bool> later;
    for (std::size_t j : window) {
        // Compared as ratios: 100 samples are 480 Hz, off by a factor of 1.04 from 500 Hz and 1.09
        // from 440 Hz, so the period counts as the 500 Hz note's.
        const double period = static_cast<double>(crossings[j + 1] - crossings[j]);
        later.push_back(std::abs(std::log(period * laterHertz / captureRate)) <
                        std::abs(std::log(period * earlierHertz / captureRate)));
    }
    std::size_t best = 0;
    long fewest = -1;
    for (std::size_t split = 0; split <= window.size(); ++split) {
        long wrong = 0;
        // A period is wrong if it looks later before the split or earlier after it. For the flags
        // 0 0 1 0 1 1, splits 2 and 4 both leave one wrong, and the first is kept.
        for (std::size_t k = 0; k < window.size(); ++k) wrong += (k < split) == later[k];
        if (fewest < 0 || wrong < fewest) {
            fewest = wrong;
            best = split;
        }
    }
    // A split past the whole window means no later period was found; the boundary is then the end
    // of the last period.
    return best < window.size() ? crossings[window[best]] : crossings[window.back() + 1];
}

TEST(SpeakerTone, CapturedTuneHasTheDrawnPitchesAndLengths) {
    TempDir dir("speaker_tone");
    const std::string capturePath = dir.file("capture.raw");
    // The last note is played out, as its full length is measured below.
    const TuneRun run = playTune(dir, captureConfig(capturePath), true);
    expectOnTime(run, "capture");

    const std::vector<AlertNote> notes = drawnTune();
    for (int i = 0; i < 3; ++i)  // neighbours far enough apart in pitch to find where one ends
        ASSERT_GT(std::abs(std::log(static_cast<double>(notes[i].frequency) / notes[i + 1].frequency)), std::log(1.15));
    // Expected positions in samples: notes of 24000 and 12000 frames start at 0 and 24000, and the
    // next at 36000.
    std::vector<double> frames, startsAt{0};
    for (const AlertNote& note : notes) {
        frames.push_back(note.duration / ticksPerSecond * captureRate);
        startsAt.push_back(startsAt.back() + frames.back());
    }

    const std::vector<std::int16_t> samples = readSamples(capturePath);
    ASSERT_FALSE(samples.empty()) << "nothing was captured";
    const std::vector<long> crossings = risingCrossings(samples);
    std::vector<long> bounds{0};
    // For those two notes the change is searched from 12000 to 30000, which leaves room for drift
    // without reaching a third note.
    for (int i = 0; i < 3; ++i)
        bounds.push_back(noteBoundary(crossings, startsAt[i] + frames[i] / 2, startsAt[i + 1] + frames[i + 1] / 2,
                                      notes[i].frequency, notes[i + 1].frequency));
    bounds.push_back(static_cast<long>(samples.size()));

    for (int i = 0; i < 4; ++i) {
        const double length = static_cast<double>(bounds[i + 1] - bounds[i]);
        // The fourth note ends with the capture, so silence written after it would count towards
        // its length.
        EXPECT_NEAR(length / frames[i], 1.0, 0.02) << "note " << i + 1 << ": " << length << " samples";
        std::vector<long> inside;
        for (long crossing : crossings)
            if (crossing >= bounds[i] && crossing < bounds[i + 1]) inside.push_back(crossing);
        // Two crossings are the least that enclose a period; with one, the division below would be
        // by zero.
        ASSERT_GE(inside.size(), 2u) << "note " << i + 1;
        // Crossings enclose one period fewer than their number: 11 of them over 1000 samples make
        // 10 periods, or 480 Hz.
        const double hertz = static_cast<double>(inside.size() - 1) * captureRate / static_cast<double>(inside.back() - inside.front());
        EXPECT_NEAR(hertz / notes[i].frequency, 1.0, 0.02) << "note " << i + 1 << ": " << hertz << " Hz";
    }
}

TEST(SpeakerTone, SilentWithoutADeviceOnTheSameTime) {
    struct Case { const char* label; bool hung; } cases[] = {
        {"no device configured", false},
        {"a device whose open never returns", true},  // its output is a pipe nobody reads
    };
    for (const Case& c : cases) {
        TempDir dir("speaker_tone");
        std::string config;
        if (c.hung) {
            // Opening a FIFO for writing blocks until a reader opens it, so the destructor's time
            // limit is tested against an open that is still stuck.
            ASSERT_EQ(mkfifo(dir.file("stuck").c_str(), 0600), 0);
            config = captureConfig(dir.file("stuck"));
        }
        // The run ends while the last note sounds.
        expectOnTime(playTune(dir, config, false), c.label);
    }
}

TEST(SpeakerTone, SignalEndsAWait) {
    struct Case { int signalNumber; std::string outcome; } cases[] = {
        {SIGINT, "break"}, {SIGTERM, "signal " + std::to_string(SIGTERM)},
        {SIGHUP, "signal " + std::to_string(SIGHUP)},
    };
    for (const Case& c : cases) {
        const ChildOutcome child = runInChild(
            [](int reportFd) {
                // SignalHandlers leaves an ignored signal ignored, so one inherited that way, as
                // under nohup, would never end the wait. The reset must come before the handlers
                // are installed.
                for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) std::signal(signalNumber, SIG_DFL);
                SignalHandlers signals;
                SpeakerTone tone;
                const double begin = tone.clockNow();
                // This line makes the parent send the signal. The handlers are in place by now,
                // and a signal that lands before the wait starts stays noted in arrivedSignal.
                report(reportFd, "waiting\n");
                // Stays if the wait runs its full 5 s, and matches no expected outcome.
                std::string outcome = "returned";
                try {
                    tone.waitUntil(begin + 5);
                } catch (const BreakRequested&) {
                    outcome = "break";
                } catch (const SignalReceived& received) {
                    outcome = "signal " + std::to_string(received.signalNumber);
                }
                report(reportFd, outcome + "\n" + std::to_string(tone.clockNow() - begin) + "\n");
            },
            [&](pid_t pid, const std::string&) { kill(pid, c.signalNumber); });
        ASSERT_TRUE(child.inTime) << c.signalNumber;
        std::istringstream lines(child.report);
        std::string ready, outcome;
        // A report that breaks off early leaves 99, which fails the limit of one second.
        double elapsed = 99;
        std::getline(lines, ready);
        std::getline(lines, outcome);
        lines >> elapsed;
        EXPECT_EQ(outcome, c.outcome) << c.signalNumber;
        EXPECT_LT(elapsed, 1.0) << c.signalNumber;
    }
}

}  // namespace
}  // namespace agendum
