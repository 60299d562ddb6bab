// serial_fake.cpp - the scripted caller of the scenario tests.
#include "support/serial_fake.h"

#include <algorithm>
#include <cstring>

#include "platform/serial/backend.h"

namespace pc::serial {
namespace {

class FakeBackend final : public Backend {
  public:
    FakeBackend(const FakeScript& script, std::shared_ptr<FakeCapture> capture,
                std::function<double()> now)
        : script_(script),
          capture_(capture ? std::move(capture) : std::make_shared<FakeCapture>()),
          now_(std::move(now)) {}

    // Fails when the script says so; no real resource is taken.
    bool open(const OpenContext&, OpenFailure& failure) override {
        update();
        if (script_.open_fails) {
            failure.action = "cannot open the simulated line";
            failure.reason = "the script makes it fail";
            return false;
        }
        return true;
    }

    // The caller's scripted bytes, while the carrier is up.
    Io read(std::span<uint8_t> buf) override {
        update();
        size_t left = input_.size() - input_pos_;
        if (!carrier_ || left == 0 || buf.empty()) return Io::again();
        size_t n = std::min(left, buf.size());
        std::memcpy(buf.data(), input_.data() + input_pos_, n);
        input_pos_ += n;
        if (input_pos_ == input_.size()) {
            input_.clear();
            input_pos_ = 0;
        }
        return Io::ok(n);
    }

    // Everything offered reaches the caller, unless the carrier is off or
    // the caller has stopped reading.
    Io write(std::span<const std::span<const uint8_t>> pieces) override {
        update();
        if (!carrier_ || !reading_) return Io::again();
        size_t n = 0;
        for (auto piece : pieces) {
            capture_->sent.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            n += piece.size();
        }
        update();  // a cue on what was just sent fires before the next read
        return n ? Io::ok(n) : Io::again();
    }

    LineState status() override {
        update();
        if (ended_) return {false, true, true};
        return {carrier_, !script_.never_reads, false};
    }

    // A DTR drop is counted; the caller's modem then hangs up.
    void set_dtr(bool up) override {
        if (up) return;
        ++capture_->hangups;
        if (script_.hangup_drops_carrier) {
            carrier_ = false;
            carrier_back_ = -1;
        }
        if (script_.hangup_ends_line) ended_ = true;
    }

    void close() override {}
    uint16_t signature() const override {
        if (inits_++ == 0 || script_.later_signature < 0) return script_.signature;
        return static_cast<uint16_t>(script_.later_signature);
    }
    size_t transmit_ring_size() const override { return std::max<size_t>(1, script_.ring_size); }

    // Refuses while a scripted refusal still has offers to take.
    bool refuse_transmit() override {
        update();
        if (refuse_left_ <= 0) return false;
        --refuse_left_;
        return true;
    }

  private:
    // Fires the due events in order and brings the carrier back on time.
    void update() {
        double t = now_ ? now_() : 0.0;
        if (!carrier_ && carrier_back_ >= 0 && t >= carrier_back_) {
            carrier_ = true;
            carrier_back_ = -1;
        }
        if (!reading_ && reading_back_ >= 0 && t >= reading_back_) {
            reading_ = true;
            reading_back_ = -1;
        }
        while (next_ < script_.events.size()) {
            const FakeEvent& ev = script_.events[next_];
            if (!due(ev, t)) break;
            ++next_;
            searched_ = 0;
            switch (ev.kind) {
                case FakeEvent::Kind::send:
                    input_ += ev.bytes;
                    break;
                case FakeEvent::Kind::carrier_off:
                    carrier_ = false;
                    // A timed drop counts from its own time, even when it
                    // is first noticed later.
                    carrier_back_ =
                        ev.duration < 0
                            ? -1
                            : (ev.after_sent.empty() && ev.at >= 0 ? ev.at : t) + ev.duration;
                    break;
                case FakeEvent::Kind::refuse:
                    refuse_left_ += std::max(ev.count, 0);
                    break;
                case FakeEvent::Kind::stop_reading:
                    reading_ = false;
                    reading_back_ = ev.duration < 0 ? -1 : t + ev.duration;
                    break;
            }
        }
    }

    // True when the event's cue holds; the text search resumes where the
    // last look ended, so output is searched once, not at every call.
    bool due(const FakeEvent& ev, double t) {
        if (ev.at >= 0 && t < ev.at) return false;
        if (ev.after_sent.empty()) return true;
        const std::string& sent = capture_->sent;
        if (sent.find(ev.after_sent, searched_) != std::string::npos) return true;
        if (sent.size() >= ev.after_sent.size()) searched_ = sent.size() - ev.after_sent.size() + 1;
        return false;
    }

    FakeScript script_;
    std::shared_ptr<FakeCapture> capture_;
    std::function<double()> now_;
    size_t next_ = 0;      // the next event of the script
    size_t searched_ = 0;  // output already searched for its text
    std::string input_;    // caller bytes sent and not yet read
    size_t input_pos_ = 0;
    bool carrier_ = true;
    bool ended_ = false;
    double carrier_back_ = -1;  // simulated time the carrier returns (< 0: never)
    bool reading_ = true;
    double reading_back_ = -1;  // simulated time the caller reads again (< 0: never)
    int refuse_left_ = 0;
    mutable int inits_ = 0;  // initialisations answered
};

}  // namespace

std::unique_ptr<Backend> make_fake(const FakeScript& script, std::shared_ptr<FakeCapture> capture,
                                   std::function<double()> now) {
    return std::make_unique<FakeBackend>(script, std::move(capture), std::move(now));
}

}  // namespace pc::serial
