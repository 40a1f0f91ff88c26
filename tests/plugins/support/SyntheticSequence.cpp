/*
 * Draws test frames whose correct answer is known beforehand. The background is painted once at
 * construction; each frame starts as a copy of it, gets the box at a position computed purely from
 * the frame index, and then the disturbance of its kind. Because no frame depends on the one
 * before, frames can be rendered in any order and repeated with the same result.
 */
#include "tests/plugins/support/SyntheticSequence.h"

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/plugins/support/BoxGeometry.h"

namespace rastova::test {
namespace {

const cv::Size kFrame(640, 480);
// The box: an orange red (hue 8 of 180, saturation 220), and its
// look-alike, a red three hue steps and a little saturation away.
const cv::Scalar kBoxColour(30, 80, 220);
const cv::Scalar kLookAlikeColour(60, 90, 230);
const cv::Scalar kPillarColour(128, 128, 128);

void FillBox(cv::Mat& frame, const TKXVisionRotatedRect& box, const cv::Scalar& colour) {
  const auto corners = Corners(box);
  std::vector<cv::Point> points;
  for (const cv::Point2f& p : corners) points.emplace_back(cvRound(p.x), cvRound(p.y));
  cv::fillConvexPoly(frame, points, colour, cv::LINE_AA);
}

// A muted, blocky background with a few coloured patches, the same every run.
cv::Mat Background() {
  cv::Mat background(kFrame, CV_8UC3);
  // The fixed seed makes the background repeatable, so tracking results can be compared between
  // runs.
  cv::RNG rng(20261215);
  for (int y = 0; y < kFrame.height; y += 40)
    for (int x = 0; x < kFrame.width; x += 40) {
      // The upper bounds are exclusive: a base of 70 to 189 with offsets of -15 to 14 keeps each
      // channel within 55 to 203, so nothing is clipped.
      const int base = rng.uniform(70, 190);
      cv::rectangle(background, cv::Rect(x, y, 40, 40),
                    cv::Scalar(base + rng.uniform(-15, 15), base + rng.uniform(-15, 15), base + rng.uniform(-15, 15)),
                    cv::FILLED);
    }
  const cv::Scalar patches[] = {{200, 120, 40}, {60, 170, 60}, {160, 60, 150}, {40, 200, 220}};
  for (int i = 0; i < 8; ++i)
    cv::circle(background, {rng.uniform(0, kFrame.width), rng.uniform(0, kFrame.height)}, rng.uniform(15, 40),
               patches[i % 4], cv::FILLED);
  cv::GaussianBlur(background, background, {5, 5}, 0);
  return background;
}

double Wave(int index, double period) { return std::sin(2 * CV_PI * index / period); }

}  // namespace

TSyntheticSequence::TSyntheticSequence(TSequenceKind kind, int frames)
    : kind_(kind), frames_(frames), background_(Background()) {}

const char* TSyntheticSequence::Name(TSequenceKind kind) {
  switch (kind) {
    case TSequenceKind::PlainMotion: return "plain motion";
    case TSequenceKind::Rotation: return "rotation";
    case TSequenceKind::ScaleChange: return "scale change";
    case TSequenceKind::Distractor: return "distractor";
    case TSequenceKind::Occlusion: return "occlusion";
    case TSequenceKind::LightingNoise: return "lighting + noise";
    case TSequenceKind::ColourDrift: return "colour drift";
    case TSequenceKind::LeavesAndReturns: return "leaves and returns";
  }
  return "?";
}

// The position follows two sine waves with different periods, 240 and 170 frames, so the path does
// not simply retrace a line. The kinds below override only what they need; those without a case
// keep this motion and the upright 90 x 60 box.
TKXVisionRotatedRect TSyntheticSequence::Truth(int index) const {
  TKXVisionRotatedRect box{static_cast<float>(320 + 200 * Wave(index, 240)),
                           static_cast<float>(240 + 110 * Wave(index, 170)), 90, 60, 0};
  switch (kind_) {
    case TSequenceKind::Rotation:
      box.width = 120;
      box.height = 50;
      // 1.8 degrees a frame, whatever the length of the sequence: 540 degrees are reached at index
      // 300.
      box.angle = static_cast<float>(540.0 * index / 300);
      break;
    case TSequenceKind::ScaleChange: {
      const float scale = static_cast<float>(1.1 + 0.5 * Wave(index, 200));
      box.width *= scale;
      box.height *= scale;
      break;
    }
    case TSequenceKind::Occlusion:
      // Level with the pillars, so that it passes behind them.
      box.centerY = static_cast<float>(240 + 20 * Wave(index, 170));
      break;
    case TSequenceKind::LeavesAndReturns: {
      // Out at the right after 60 frames, back in view after 140.
      const int away = std::min(index, 100) - std::max(index - 100, 0);
      box.centerX = static_cast<float>(320 + 6 * away);
      box.centerY = 240;
      // The zero size is the signal that there is nothing to find, and Render draws no box for it.
      if (box.centerX - box.width / 2 >= kFrame.width) box.width = box.height = 0;
      break;
    }
    default: break;
  }
  return box;
}

TKXVisionRotatedRect TSyntheticSequence::Render(int index, cv::Mat& frame) const {
  background_.copyTo(frame);
  const TKXVisionRotatedRect truth = Truth(index);
  // The look-alike has to be drawn before the box, so that the box covers it where they cross.
  if (kind_ == TSequenceKind::Distractor) {
    // Sweeps along the box's height band, crossing it on the way.
    const float x = static_cast<float>(-100 + std::fmod(index * 6.0, 840.0));
    FillBox(frame, {x, truth.centerY + 10, 80, 70, 0}, kLookAlikeColour);
  }
  // The pillars come after this, so they cover the box, while the returned truth remains the full,
  // partly hidden box.
  if (truth.width > 0) FillBox(frame, truth, kBoxColour);
  if (kind_ == TSequenceKind::Occlusion) {
    cv::rectangle(frame, cv::Rect(200, 0, 60, kFrame.height), kPillarColour, cv::FILLED);
    cv::rectangle(frame, cv::Rect(400, 0, 60, kFrame.height), kPillarColour, cv::FILLED);
  }
  if (kind_ == TSequenceKind::LightingNoise) {
    const double light = 0.65 + 0.35 * Wave(index, 150);
    frame.convertTo(frame, -1, light, 0);
    // Signed 16-bit values let the noise darken as well as brighten; the addition then saturates
    // back to 8 bits.
    cv::Mat noise(frame.size(), CV_16SC3);
    // Seeding from the index gives each frame its own noise, yet the same noise whenever that
    // frame is rendered again.
    cv::RNG rng(static_cast<std::uint64_t>(index) + 1);
    rng.fill(noise, cv::RNG::NORMAL, 0, 10);
    cv::add(frame, noise, frame, cv::noArray(), CV_8UC3);
  }
  if (kind_ == TSequenceKind::ColourDrift) {
    // Grows from 0 on the first frame to 0.3 on the last, where blue is multiplied by 1.3 and red
    // by 0.7. The lower bound of 1 avoids dividing by zero in a one-frame sequence.
    const double drift = 0.3 * index / std::max(frames_ - 1, 1);
    cv::multiply(frame, cv::Scalar(1 + drift, 1, 1 - drift), frame);
  }
  return truth;
}

}  // namespace rastova::test
