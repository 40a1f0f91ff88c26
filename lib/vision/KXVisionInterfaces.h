#pragma once
// Interfaces of the vision plug-in, shared by the library and the plug-in.
//
// Each interface is an abstract class whose virtual operations take the
// positions of its call table in declaration order, after those of its base:
// 0-2 reference counting (TKXVisionUnknown), 3-5 the operations common to
// every object (TKXVisionBase), then the interface's own. A position that
// the interface does not use is a reserved slot that answers
// kxvsNotImplemented, so the table keeps its layout. There are no virtual
// destructors (they would take table positions): an object frees itself when
// Release drops its last reference.
//
// Every operation returns a status; results come back through the trailing
// out-parameters. An interface handed out through an out-parameter carries
// one reference for the caller (TKXVisionRef keeps it). Texts are
// zero-terminated UTF-8.

#include <cstdint>
#include <utility>

namespace rastova {

using TKXVisionStatus = std::int32_t;
inline constexpr TKXVisionStatus kxvsOk = 0;
inline constexpr TKXVisionStatus kxvsNotImplemented = static_cast<TKXVisionStatus>(0x80004001u);
inline constexpr TKXVisionStatus kxvsNoInterface = static_cast<TKXVisionStatus>(0x80004002u);
inline constexpr TKXVisionStatus kxvsFailed = static_cast<TKXVisionStatus>(0x80004005u);
inline constexpr TKXVisionStatus kxvsOutOfMemory = static_cast<TKXVisionStatus>(0x8007000Eu);
inline constexpr TKXVisionStatus kxvsInvalidArgument = static_cast<TKXVisionStatus>(0x80070057u);

// Failure statuses are negative.
constexpr bool KXVisionFailed(TKXVisionStatus status) { return status < 0; }

// Depth codes of image samples.
inline constexpr std::int32_t kxvDepth8U = 0;
inline constexpr std::int32_t kxvDepth16U = 2;
inline constexpr std::int32_t kxvDepth32F = 5;
inline constexpr std::int32_t kxvDepth1Bit = static_cast<std::int32_t>(0xA0000001u);

// A rectangle in image pixels.
struct TKXVisionRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// A rotated rectangle: centre, size and angle in degrees.
struct TKXVisionRotatedRect {
  float centerX = 0;
  float centerY = 0;
  float width = 0;
  float height = 0;
  float angle = 0;
};

struct TKXVisionGuid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};

#define KXV_RESERVED_SLOT(n) \
  virtual TKXVisionStatus reserved##n() { return kxvsNotImplemented; }

// Positions 0-2.
class TKXVisionUnknown {
public:
  virtual TKXVisionStatus QueryInterface(const TKXVisionGuid& interfaceId, void** object) = 0;
  virtual std::uint32_t AddRef() = 0;
  // Frees the object when the last reference goes; returns the references left.
  virtual std::uint32_t Release() = 0;

protected:
  ~TKXVisionUnknown() = default;
};

class TKXVisionText;

// Positions 3-5: what every plug-in object answers.
class TKXVisionBase : public TKXVisionUnknown {
public:
  // 3: the name of the object's kind, for diagnostics.
  virtual TKXVisionStatus getClassName(TKXVisionText** name) = 0;
  // 4: what went wrong in the object's last failed operation; may be empty.
  virtual TKXVisionStatus getLastError(TKXVisionText** text) = 0;
  // 5: a deep copy of the object, for the kinds that can be copied.
  virtual TKXVisionStatus clone(TKXVisionBase** copy) {
    if (copy) *copy = nullptr;
    return kxvsNotImplemented;
  }

protected:
  ~TKXVisionBase() = default;
};

// A text made by the plug-in.
class TKXVisionText : public TKXVisionBase {
public:
  KXV_RESERVED_SLOT(6)
  KXV_RESERVED_SLOT(7)
  KXV_RESERVED_SLOT(8)
  KXV_RESERVED_SLOT(9)
  KXV_RESERVED_SLOT(10)
  KXV_RESERVED_SLOT(11)
  // 12: the zero-terminated text, valid while the object lives.
  virtual TKXVisionStatus getText(const char** text) = 0;

protected:
  ~TKXVisionText() = default;
};

// A classifier loaded by the library; it has only the common operations.
class TKXVisionClassifier : public TKXVisionBase {
protected:
  ~TKXVisionClassifier() = default;
};

// An image: width x height samples of `channels` values of one depth code.
class TKXVisionImage : public TKXVisionBase {
public:
  KXV_RESERVED_SLOT(6)
  KXV_RESERVED_SLOT(7)
  KXV_RESERVED_SLOT(8)
  KXV_RESERVED_SLOT(9)
  virtual TKXVisionStatus getWidth(std::int32_t* width) = 0;        // 10
  virtual TKXVisionStatus getHeight(std::int32_t* height) = 0;      // 11
  virtual TKXVisionStatus getChannels(std::int32_t* channels) = 0;  // 12
  virtual TKXVisionStatus getDepth(std::int32_t* depth) = 0;        // 13
  // 14: bytes between the starts of two rows.
  virtual TKXVisionStatus getRowLength(std::int32_t* rowLength) = 0;
  KXV_RESERVED_SLOT(15)
  virtual TKXVisionStatus setResolution(std::int32_t dotsPerInch) = 0;  // 16
  // 17: address of the first byte of `row`.
  virtual TKXVisionStatus getRowPointer(std::int32_t row, std::uint8_t** address) = 0;
  KXV_RESERVED_SLOT(18)
  KXV_RESERVED_SLOT(19)
  KXV_RESERVED_SLOT(20)
  KXV_RESERVED_SLOT(21)
  KXV_RESERVED_SLOT(22)
  KXV_RESERVED_SLOT(23)
  KXV_RESERVED_SLOT(24)
  KXV_RESERVED_SLOT(25)
  KXV_RESERVED_SLOT(26)
  KXV_RESERVED_SLOT(27)
  KXV_RESERVED_SLOT(28)
  KXV_RESERVED_SLOT(29)
  virtual TKXVisionStatus getAlphaChannel(TKXVisionImage** alpha) = 0;  // 30
  KXV_RESERVED_SLOT(31)
  // 32: 0 or 1.
  virtual TKXVisionStatus hasAlphaChannel(std::int32_t* hasAlpha) = 0;
  KXV_RESERVED_SLOT(33)
  KXV_RESERVED_SLOT(34)
  KXV_RESERVED_SLOT(35)
  KXV_RESERVED_SLOT(36)
  KXV_RESERVED_SLOT(37)
  KXV_RESERVED_SLOT(38)
  KXV_RESERVED_SLOT(39)
  KXV_RESERVED_SLOT(40)
  // 41: a new image converted by `kind`; kind 1 is the colour space the tracker works in.
  virtual TKXVisionStatus convert(std::int32_t kind, TKXVisionImage** converted) = 0;
  KXV_RESERVED_SLOT(42)
  KXV_RESERVED_SLOT(43)
  KXV_RESERVED_SLOT(44)
  KXV_RESERVED_SLOT(45)
  KXV_RESERVED_SLOT(46)
  KXV_RESERVED_SLOT(47)
  KXV_RESERVED_SLOT(48)
  KXV_RESERVED_SLOT(49)
  KXV_RESERVED_SLOT(50)
  KXV_RESERVED_SLOT(51)
  KXV_RESERVED_SLOT(52)
  KXV_RESERVED_SLOT(53)
  KXV_RESERVED_SLOT(54)
  KXV_RESERVED_SLOT(55)
  KXV_RESERVED_SLOT(56)
  KXV_RESERVED_SLOT(57)
  KXV_RESERVED_SLOT(58)
  KXV_RESERVED_SLOT(59)
  KXV_RESERVED_SLOT(60)
  KXV_RESERVED_SLOT(61)
  KXV_RESERVED_SLOT(62)
  KXV_RESERVED_SLOT(63)
  KXV_RESERVED_SLOT(64)
  KXV_RESERVED_SLOT(65)
  KXV_RESERVED_SLOT(66)
  KXV_RESERVED_SLOT(67)
  KXV_RESERVED_SLOT(68)
  KXV_RESERVED_SLOT(69)
  KXV_RESERVED_SLOT(70)
  KXV_RESERVED_SLOT(71)
  KXV_RESERVED_SLOT(72)
  KXV_RESERVED_SLOT(73)
  KXV_RESERVED_SLOT(74)
  KXV_RESERVED_SLOT(75)
  KXV_RESERVED_SLOT(76)
  KXV_RESERVED_SLOT(77)
  KXV_RESERVED_SLOT(78)
  KXV_RESERVED_SLOT(79)
  KXV_RESERVED_SLOT(80)
  KXV_RESERVED_SLOT(81)
  KXV_RESERVED_SLOT(82)
  KXV_RESERVED_SLOT(83)
  KXV_RESERVED_SLOT(84)
  // 85: copies the caller's samples into the image; `topDown` is 0 or -1.
  virtual TKXVisionStatus copyFromMemory(std::int32_t depth, std::int32_t channels, std::int32_t rowLength,
                                         const void* address, std::int32_t topDown) = 0;

protected:
  ~TKXVisionImage() = default;
};

// Follows one object from frame to frame.
class TKXVisionObjectTracker : public TKXVisionBase {
public:
  // 6: starts following `rect` of an unconverted 8-bit three-channel image.
  virtual TKXVisionStatus initialize(TKXVisionImage* image, const TKXVisionRect& rect) = 0;
  // 7: follows the object into `image` (convert(1) of the frame); succeeds
  // before initialize too. The back projection is one channel of 8 bits.
  virtual TKXVisionStatus track(TKXVisionImage* image, TKXVisionImage** backProjection,
                                TKXVisionRotatedRect* box) = 0;

protected:
  ~TKXVisionObjectTracker() = default;
};

// Runs classifiers over an image and keeps what each found.
class TKXVisionObjectsFinder : public TKXVisionBase {
public:
  virtual TKXVisionStatus addClassifier(const char* name, TKXVisionClassifier* classifier) = 0;  // 6
  KXV_RESERVED_SLOT(7)
  virtual TKXVisionStatus findObjects(TKXVisionImage* image) = 0;  // 8
  // 9: rectangles found for the classifier `name` by the last findObjects.
  virtual TKXVisionStatus getCount(const char* name, std::int32_t* count) = 0;
  virtual TKXVisionStatus getRect(const char* name, std::int32_t index, TKXVisionRect* rect) = 0;  // 10

protected:
  ~TKXVisionObjectsFinder() = default;
};

// The vision plug-in's root, made by its factory "kxv_Library_create".
class TKXVisionLibrary : public TKXVisionBase {
public:
  KXV_RESERVED_SLOT(6)
  KXV_RESERVED_SLOT(7)
  KXV_RESERVED_SLOT(8)
  KXV_RESERVED_SLOT(9)
  // 10: a new image of width x height samples, each of `channels` values of `depth`.
  virtual TKXVisionStatus createImage(std::int32_t width, std::int32_t height, std::int32_t depth,
                                      std::int32_t channels, TKXVisionImage** image) = 0;
  KXV_RESERVED_SLOT(11)
  KXV_RESERVED_SLOT(12)
  // 13: an image laid over the caller's memory (row 0 at `row0`, rows `rowLength`
  // bytes apart); not copied, so the memory must outlive the image.
  virtual TKXVisionStatus createImageOverBuffer(std::int32_t width, std::int32_t height, std::int32_t depth,
                                                std::int32_t channels, std::int32_t rowLength, void* row0,
                                                TKXVisionImage** image) = 0;
  KXV_RESERVED_SLOT(14)
  KXV_RESERVED_SLOT(15)
  KXV_RESERVED_SLOT(16)
  // 17: a classifier by name; ":FRONTALFACEDEFAULT" is built in.
  virtual TKXVisionStatus loadClassifier(const char* name, TKXVisionClassifier** classifier) = 0;
  KXV_RESERVED_SLOT(18)
  KXV_RESERVED_SLOT(19)
  KXV_RESERVED_SLOT(20)
  KXV_RESERVED_SLOT(21)
  KXV_RESERVED_SLOT(22)
  KXV_RESERVED_SLOT(23)
  KXV_RESERVED_SLOT(24)
  KXV_RESERVED_SLOT(25)
  KXV_RESERVED_SLOT(26)
  KXV_RESERVED_SLOT(27)
  KXV_RESERVED_SLOT(28)
  KXV_RESERVED_SLOT(29)
  KXV_RESERVED_SLOT(30)
  KXV_RESERVED_SLOT(31)
  KXV_RESERVED_SLOT(32)
  KXV_RESERVED_SLOT(33)
  KXV_RESERVED_SLOT(34)
  KXV_RESERVED_SLOT(35)
  KXV_RESERVED_SLOT(36)
  KXV_RESERVED_SLOT(37)
  KXV_RESERVED_SLOT(38)
  KXV_RESERVED_SLOT(39)
  KXV_RESERVED_SLOT(40)
  KXV_RESERVED_SLOT(41)
  KXV_RESERVED_SLOT(42)
  KXV_RESERVED_SLOT(43)
  KXV_RESERVED_SLOT(44)
  KXV_RESERVED_SLOT(45)
  KXV_RESERVED_SLOT(46)
  KXV_RESERVED_SLOT(47)
  KXV_RESERVED_SLOT(48)
  KXV_RESERVED_SLOT(49)
  KXV_RESERVED_SLOT(50)
  KXV_RESERVED_SLOT(51)
  KXV_RESERVED_SLOT(52)
  KXV_RESERVED_SLOT(53)
  KXV_RESERVED_SLOT(54)
  KXV_RESERVED_SLOT(55)
  KXV_RESERVED_SLOT(56)
  KXV_RESERVED_SLOT(57)
  KXV_RESERVED_SLOT(58)
  virtual TKXVisionStatus createObjectTracker(TKXVisionObjectTracker** tracker) = 0;  // 59
  virtual TKXVisionStatus createObjectsFinder(TKXVisionObjectsFinder** finder) = 0;  // 60
  KXV_RESERVED_SLOT(61)
  KXV_RESERVED_SLOT(62)
  KXV_RESERVED_SLOT(63)
  KXV_RESERVED_SLOT(64)
  KXV_RESERVED_SLOT(65)
  KXV_RESERVED_SLOT(66)
  // 67: facts about the plug-in; kind 1 is its version, "a.b.c.d".
  virtual TKXVisionStatus getInfo(std::int32_t kind, TKXVisionText** text) = 0;

protected:
  ~TKXVisionLibrary() = default;
};

// The codec plug-in's root, made by its factory "kxv_KXLib_create".
class TKXLibLibrary : public TKXVisionBase {
public:
  KXV_RESERVED_SLOT(6)
  // 7: facts about the plug-in; kind 1 is its version, "a.b.c.d".
  virtual TKXVisionStatus getInfo(std::int32_t kind, TKXVisionText** text) = 0;

protected:
  ~TKXLibLibrary() = default;
};

#undef KXV_RESERVED_SLOT

// The plug-ins' factory exports. The vision factory takes two texts whose
// meaning is the plug-in's (the library passes them empty); the export's own
// return value is not relied on, only the root it leaves.
inline constexpr char kKXVisionFactoryName[] = "kxv_Library_create";
inline constexpr char kKXLibFactoryName[] = "kxv_KXLib_create";
extern "C" {
using TKXVisionLibraryCreate = TKXVisionStatus (*)(const char* first, const char* second, TKXVisionLibrary** root);
using TKXLibLibraryCreate = TKXVisionStatus (*)(TKXLibLibrary** root);
}

// Owns one reference to a plug-in object; copying adds one, destruction and
// Reset release it.
template <typename T>
class TKXVisionRef {
public:
  TKXVisionRef() = default;
  ~TKXVisionRef() { Reset(); }
  TKXVisionRef(const TKXVisionRef& other) : object_(other.object_) {
    if (object_) object_->AddRef();
  }
  TKXVisionRef(TKXVisionRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  TKXVisionRef& operator=(TKXVisionRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  // Takes over a reference the caller already owns.
  static TKXVisionRef Adopt(T* object) {
    TKXVisionRef ref;
    ref.object_ = object;
    return ref;
  }

  // Releases the object held and hands out the place for an out-parameter.
  T** Receive() {
    Reset();
    return &object_;
  }

  void Reset() {
    if (T* object = std::exchange(object_, nullptr)) object->Release();
  }

  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

private:
  T* object_ = nullptr;
};

}  // namespace rastova
