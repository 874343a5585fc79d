// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/session.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

namespace workbench {

namespace {
using Clock = std::chrono::steady_clock;

// The ostream that drops everything: the text summary under --json or --quiet.
class NullBuffer : public std::streambuf {
  protected:
    // With no buffer set, characters written to the stream end up here. Returning something other
    // than eof reports success, so the stream does not go bad however much is dropped.
    int overflow(int c) override { return c == traits_type::eof() ? traits_type::not_eof(c) : c; }
};
}  // namespace

// The null stream is shared by all contexts and lives until the program ends; its buffer is
// declared first so that it outlives the stream.
std::ostream &RunContext::text() {
    static NullBuffer null_buffer;
    static std::ostream null_stream(&null_buffer);
    return json || quiet ? null_stream : out;
}

Session::Session(const Geometry &g, unsigned thres, uint32_t damping_q16, uint32_t mode,
                 const std::string &mode_option) {
    const vexnar_config_t cfg{g.width, g.height, g.elem_width, g.elem_height, static_cast<uint8_t>(thres)};
    vexnar_ctx_options_t opt{};
    opt.log = &Session::sink;
    // The library gets this object's address for its log lines, so a Session must stay where it
    // was built; copying is deleted.
    opt.log_user = this;
    rc = vexnar_ctx_create_ex(&opt, &cfg, &ctx_);
    // Moves the creation's lines out of pending_, so that the first estimate returns only its own.
    log = take_log();
    if (rc == VEXNAR_BAD_PARAM) {
        throw UsageError("--frame " + std::to_string(g.width) + "x" + std::to_string(g.height) + " --region " +
                         std::to_string(g.elem_width) + "x" + std::to_string(g.elem_height) +
                         ": the library refuses this geometry (VEXNAR_BAD_PARAM): the 64 x 48 statistics regions "
                         "must fit in the frame, and a cell of 2 x 3 regions must hold fewer than 2^32 pixels");
    }
    if (rc == VEXNAR_OK && mode != VEXNAR_MODE_DEFINED) {
        if (vexnar_ctx_set_mode(ctx_, mode) == VEXNAR_BAD_PARAM) {
            // A constructor that throws does not get its destructor run, so the instance has to be
            // destroyed by hand here.
            vexnar_ctx_destroy(std::exchange(ctx_, nullptr));
            throw UsageError(mode_option + " " + mode_name(mode) + ": this library does not have that mode");
        }
    }
    // A failure lands in rc, where the caller already looks for the outcome of the creation.
    if (rc == VEXNAR_OK && damping_q16 != kDampingOff) rc = vexnar_ctx_set_damping(ctx_, damping_q16);
}

// The body runs before the members are destroyed, so pending_ can still take lines logged during
// this call.
Session::~Session() { vexnar_ctx_destroy(ctx_); }

vexnar_ctx_stats_t Session::fit_stats() const {
    vexnar_ctx_stats_t st{};
    // The size is filled in before the library sees the struct. Without an instance the result is
    // zero apart from this field.
    st.size = sizeof st;
    if (ctx_ != nullptr) (void)vexnar_ctx_get_stats(ctx_, &st);
    return st;
}

void Session::set_calibration(const std::optional<CalibrationPrior> &prior) {
    if (!prior || ctx_ == nullptr) return;
    // The count comes from the tables alone, so kelvin must hold at least as many entries.
    const auto n = uint32_t(prior->tables.size());
    if (vexnar_ctx_set_calibration(ctx_, prior->tables.data(), prior->kelvin.data(), n) != VEXNAR_OK)
        throw UsageError(prior->source + ": the library refuses this calibration: " + vexnar_ctx_last_error(ctx_));
    // Left in pending_, these lines would be returned with the next estimate.
    for (std::string &line : take_log()) log.push_back(std::move(line));  // with the creation's
}

std::optional<KelvinEstimate> Session::estimated_kelvin() const {
    KelvinEstimate k{};
    if (ctx_ == nullptr || vexnar_ctx_estimated_kelvin(ctx_, &k.kelvin, &k.confidence) != VEXNAR_OK)
        return std::nullopt;
    return k;
}

Timed Session::estimate(const FrameStats &s, const vexnar_mesh_t &applied, const vexnar_mesh_t &base,
                        vexnar_mesh_t &out) {
    vexnar_bg_channel_t ch[4];
    // The channels only point into the caller's statistics; nothing is copied.
    for (int c = 0; c < 4; ++c) ch[c] = {s.ch[std::size_t(c)].cnt.data(), s.ch[std::size_t(c)].sum.data()};
    // The channel setup stays before the first clock reading and the log collection after the
    // second, which keeps both out of the measured time.
    const auto t0 = Clock::now();
    const int32_t r = vexnar_ctx_estimate(ctx_, &ch[kR], &ch[kGr], &ch[kGb], &ch[kB], &applied, &base, &out);
    const auto t1 = Clock::now();
    return {r, std::chrono::duration<double, std::micro>(t1 - t0).count(), take_log()};
}

int32_t Session::set_damping(uint32_t speed_q16) { return vexnar_ctx_set_damping(ctx_, speed_q16); }

void Session::sink(void *user, int32_t /*priority*/, const char *line) {
    // The line is copied into a string, so it need not outlive the callback.
    static_cast<Session *>(user)->pending_.emplace_back(line);
}

std::vector<std::string> Session::take_log() { return std::exchange(pending_, {}); }

PartialSummary::PartialSummary(std::function<void()> write)
    : write_(std::move(write)), uncaught_(std::uncaught_exceptions()) {}

PartialSummary::~PartialSummary() {
    // Compares with the count taken at construction instead of with zero: a guard created while
    // another exception is already unwinding starts at 1, and leaving it normally still finds 1
    // and writes nothing.
    if (std::uncaught_exceptions() <= uncaught_) return;
    // An exception that left this destructor would end the program.
    try {
        write_();
    } catch (...) {
    }
}

// A null err_ turns the whole object off, as it does for a single step. The unit is kept as a
// pointer, so its text must outlive the object.
Progress::Progress(RunContext &ctx, std::string what, std::size_t total, const char *unit)
    : err_(ctx.progress && total > 1 ? &ctx.err : nullptr), what_(std::move(what)), total_(total), unit_(unit) {}

void Progress::step(std::size_t done) {
    if (err_ == nullptr) return;
    *err_ << "\r" << what_ << " " << done << " of " << total_;
    // The rate is the average since construction: 30 done after 2 s shows 15. The spaces after it
    // cover the remains of a longer line.
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (unit_ != nullptr && s > 0) *err_ << ", " << std::lround(double(done) / s) << " " << unit_ << "/s   ";
    *err_ << std::flush;
}

Progress::~Progress() {
    // Ends the line rewritten with carriage returns, so that later output starts on a fresh one.
    if (err_ != nullptr) *err_ << "\n" << std::flush;
}

}  // namespace workbench
