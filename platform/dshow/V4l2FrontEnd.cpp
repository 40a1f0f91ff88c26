#include "platform/dshow/V4l2FrontEnd_p.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/dshow/ChannelTable.h"
#include "platform/win/Text.h"

namespace rastova::dshow {
namespace {

// The device's video inputs as a crossbar, and its tuner: channels become
// frequencies through the channel table, the signal comes from the tuner's
// status.
class TV4l2FrontEnd final : public TAnalogFrontEnd {
public:
  explicit TV4l2FrontEnd(std::shared_ptr<TV4l2Node> node)
      : node_(std::move(node)), channels_(CurrentChannelTable()) {
    for (std::uint32_t index = 0;; ++index) {
      v4l2_input input{};
      input.index = index;
      if (node_->Xioctl(VIDIOC_ENUMINPUT, &input) < 0) break;
      const auto* name = reinterpret_cast<const char*>(input.name);
      inputs_.push_back({PhysicalTypeOf(input), std::string(name, strnlen(name, sizeof input.name))});
      if (input.type == V4L2_INPUT_TYPE_TUNER && !tuner_) tuner_ = input.tuner;
    }
    if (tuner_) channel_ = ChannelAtCurrentFrequency();
  }

  // A crossbar is worth showing for a choice of inputs or a tuner input.
  bool Useful() const { return inputs_.size() > 1 || tuner_.has_value(); }

  std::vector<TAnalogInput> Inputs() const override { return inputs_; }
  LONG RoutedVideoInput() const override {
    int index = 0;
    return node_->Xioctl(VIDIOC_G_INPUT, &index) < 0 ? 0 : LONG(index);
  }
  HRESULT RouteVideoInput(LONG input) override {
    if (input < 0 || input >= LONG(inputs_.size())) return E_INVALIDARG;
    int index = int(input);
    return node_->Call(VIDIOC_S_INPUT, &index);
  }

  bool HasTuner() const override { return tuner_.has_value() && !channels_.empty(); }
  LONG Channel() const override { return channel_; }
  void ChannelRange(LONG& lowest, LONG& highest) const override {
    lowest = channels_.empty() ? 0 : channels_.front().channel;
    highest = channels_.empty() ? 0 : channels_.back().channel;
  }
  HRESULT SetChannel(LONG channel) override {
    const TChannelFrequency* entry = Find(channel);
    if (!entry || !tuner_) return E_INVALIDARG;
    if (const HRESULT hr = TuneTo(entry->hertz); FAILED(hr)) return hr;
    channel_ = channel;
    return S_OK;
  }
  bool SignalPresent() const override { return SignalStrength() > 0; }

  // Tries the channel's carrier and frequencies near it (stations drift,
  // cable plans are offset) and stays on the strongest signal.
  HRESULT AutoTune(LONG channel, bool& signal) override {
    signal = false;
    const TChannelFrequency* entry = Find(channel);
    if (!entry || !tuner_) return E_INVALIDARG;
    std::uint64_t best = entry->hertz;
    int bestStrength = 0;
    for (int step = 0; step <= 2 * kFineTuneSteps; ++step) {
      // 0, +1, -1, +2, -2, ... steps away from the carrier.
      const int offset = (step + 1) / 2 * (step % 2 ? 1 : -1);
      const std::uint64_t hertz = entry->hertz + std::int64_t(offset) * kFineTuneHertz;
      if (FAILED(TuneTo(hertz))) continue;
      std::this_thread::sleep_for(kSettleTime);
      const int strength = SignalStrength();
      if (strength > bestStrength) {
        best = hertz;
        bestStrength = strength;
        if (strength >= kStrongSignal) break;
      }
    }
    if (const HRESULT hr = TuneTo(best); FAILED(hr)) return hr;
    channel_ = channel;
    signal = bestStrength > 0;
    return S_OK;
  }

private:
  // Fine tuning looks this far either side of the carrier, in these steps.
  static constexpr int kFineTuneSteps = 4;
  static constexpr std::uint64_t kFineTuneHertz = 250'000;
  // A tuner needs a moment after a new frequency before its signal reading
  // means anything.
  static constexpr auto kSettleTime = std::chrono::milliseconds(10);
  // V4L2 signal strength runs from 0 to 65535.
  static constexpr int kStrongSignal = 0xC000;
  // Tuner frequencies count 62.5 kHz, or 62.5 Hz with V4L2_TUNER_CAP_LOW.
  static constexpr double kUnitHertz = 62'500.0;
  static constexpr double kLowUnitHertz = 62.5;

  const TChannelFrequency* Find(LONG channel) const {
    for (const TChannelFrequency& entry : channels_) {
      if (entry.channel == channel) return &entry;
    }
    return nullptr;
  }

  bool ReadTuner(v4l2_tuner& tuner) const {
    tuner = {};
    tuner.index = *tuner_;
    return SUCCEEDED(node_->Call(VIDIOC_G_TUNER, &tuner));
  }

  double UnitHertz() const {
    v4l2_tuner tuner;
    return ReadTuner(tuner) && (tuner.capability & V4L2_TUNER_CAP_LOW) ? kLowUnitHertz : kUnitHertz;
  }

  HRESULT TuneTo(std::uint64_t hertz) {
    v4l2_frequency frequency{};
    frequency.tuner = *tuner_;
    frequency.type = V4L2_TUNER_ANALOG_TV;
    frequency.frequency = std::uint32_t(std::llround(double(hertz) / UnitHertz()));
    return node_->Call(VIDIOC_S_FREQUENCY, &frequency);
  }

  int SignalStrength() const {
    v4l2_tuner tuner;
    return tuner_ && ReadTuner(tuner) ? int(tuner.signal) : 0;
  }

  // The channel whose carrier lies nearest the tuner's frequency now.
  LONG ChannelAtCurrentFrequency() const {
    if (channels_.empty()) return 0;
    v4l2_frequency frequency{};
    frequency.tuner = *tuner_;
    if (node_->Xioctl(VIDIOC_G_FREQUENCY, &frequency) < 0) return channels_.front().channel;
    const double hertz = frequency.frequency * UnitHertz();
    const auto nearest = std::min_element(channels_.begin(), channels_.end(), [&](const auto& a, const auto& b) {
      return std::abs(double(a.hertz) - hertz) < std::abs(double(b.hertz) - hertz);
    });
    return nearest->channel;
  }

  // V4L2 tells a tuner input from a camera input only; the name tells
  // S-Video from composite.
  static LONG PhysicalTypeOf(const v4l2_input& input) {
    if (input.type == V4L2_INPUT_TYPE_TUNER) return PhysConn_Video_Tuner;
    const auto* text = reinterpret_cast<const char*>(input.name);
    const std::string name = win::LowerCase(std::string_view(text, strnlen(text, sizeof input.name)));
    const bool sVideo = name.find("s-video") != std::string::npos || name.find("svideo") != std::string::npos;
    return sVideo ? PhysConn_Video_SVideo : PhysConn_Video_Composite;
  }

  std::shared_ptr<TV4l2Node> node_;
  std::vector<TAnalogInput> inputs_;
  std::optional<std::uint32_t> tuner_;  // the V4L2 tuner index of the tuner input
  std::vector<TChannelFrequency> channels_;
  LONG channel_ = 0;
};

}  // namespace

std::shared_ptr<TAnalogFrontEnd> V4l2FrontEnd(std::shared_ptr<TV4l2Node> node) {
  auto frontEnd = std::make_shared<TV4l2FrontEnd>(std::move(node));
  if (!frontEnd->Useful()) return nullptr;
  return frontEnd;
}

}  // namespace rastova::dshow
