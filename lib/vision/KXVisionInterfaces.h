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
//
// The contract every plug-in keeps:
// - A null out-pointer gives a failure status (kxvsInvalidArgument).
// - A failed call leaves every out-parameter cleared: interfaces null,
//   numbers, addresses and rectangles zero. getLastError then tells what went
//   wrong, as "operation: reason".
// - Invalid arguments (null objects or addresses, sizes not above 0, unknown
//   depth codes or kinds, row lengths shorter than the pixels, rows or rects
//   outside the image, unknown names) give a failure status, never a crash.
// - QueryInterface answers the id of the interface itself and those of its
//   bases (kxvIID_Unknown, kxvIID_Base), each with one added reference, and
//   kxvsNoInterface with a null object for any other id.
// - Each object is used from one thread at a time; different objects may be
//   used on different threads at once. Reference counting is thread-safe.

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

// A rectangle in image pixels: columns x .. x + width - 1 and rows
// y .. y + height - 1 (the extent is exclusive).
struct TKXVisionRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// A rotated rectangle in image pixels (rows growing downwards): centre,
// size and angle in degrees, clockwise on screen. `width` lies along the
// rotated x axis, `height` along the rotated y axis; it is drawn by moving
// to the centre, rotating by `angle` and drawing the rectangle from
// (-width/2, -height/2) to (width/2, height/2).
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

  friend constexpr bool operator==(const TKXVisionGuid&, const TKXVisionGuid&) = default;
};

// The interface ids QueryInterface answers to.
inline constexpr TKXVisionGuid kxvIID_Unknown = {0xEC905FC4, 0x5299, 0x4C54, {0x9E, 0x6D, 0x36, 0xF1, 0x45, 0x91, 0x5F, 0x2A}};
inline constexpr TKXVisionGuid kxvIID_Base = {0x88FD3158, 0x19ED, 0x4A1C, {0xA7, 0x7F, 0x33, 0xBF, 0xBC, 0xE4, 0xAB, 0xC9}};
inline constexpr TKXVisionGuid kxvIID_Text = {0x95446E87, 0x1585, 0x4B0A, {0xA0, 0x5E, 0x05, 0xC3, 0xAB, 0x2B, 0xE3, 0x68}};
inline constexpr TKXVisionGuid kxvIID_Classifier = {0x3A325382, 0xE08E, 0x40FC, {0xB8, 0x68, 0x63, 0x82, 0xFC, 0x5A, 0x07, 0x40}};
inline constexpr TKXVisionGuid kxvIID_Image = {0x981DD4B3, 0x0EE1, 0x413E, {0x8A, 0xBC, 0x93, 0x7F, 0xE0, 0x20, 0x06, 0x93}};
inline constexpr TKXVisionGuid kxvIID_ObjectTracker = {0x49E186E7, 0xF160, 0x43CE, {0x80, 0x91, 0x86, 0x6E, 0x07, 0xFC, 0x68, 0x5D}};
inline constexpr TKXVisionGuid kxvIID_ObjectsFinder = {0x52FC4289, 0xB91B, 0x408A, {0xB1, 0xD6, 0x0F, 0xDA, 0x52, 0x7D, 0xA0, 0x93}};
inline constexpr TKXVisionGuid kxvIID_Library = {0x23A1B932, 0xC423, 0x4EAB, {0xA6, 0xC9, 0xBB, 0xD0, 0x6B, 0xCE, 0xE9, 0xA7}};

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
// Row r starts getRowLength() * r bytes after row 0. Samples of 1-bit images
// are packed eight to a byte, the leftmost pixel in the highest bit.
// Three-channel 8-bit images hold blue, green, red.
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
  // Rows outside 0 .. height - 1 fail.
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
  // 30: the image's alpha image (one 8-bit channel of the same size), made
  // opaque (255) on first request; the image keeps it from then on.
  virtual TKXVisionStatus getAlphaChannel(TKXVisionImage** alpha) = 0;
  KXV_RESERVED_SLOT(31)
  // 32: 1 once the image has an alpha image, else 0.
  virtual TKXVisionStatus hasAlphaChannel(std::int32_t* hasAlpha) = 0;
  KXV_RESERVED_SLOT(33)
  KXV_RESERVED_SLOT(34)
  KXV_RESERVED_SLOT(35)
  KXV_RESERVED_SLOT(36)
  KXV_RESERVED_SLOT(37)
  KXV_RESERVED_SLOT(38)
  KXV_RESERVED_SLOT(39)
  KXV_RESERVED_SLOT(40)
  // 41: a new image of the same size converted by `kind`, from an 8-bit image:
  //   1  the tracker's colour space: 3 channels of 8 bits, hue 0..179 (two
  //      degrees a step), saturation 0..255, value 0..255; from blue-green-red
  //      (3 channels) or blue-green-red-alpha (4 channels).
  //   2  gray, 1 channel of 8 bits; from 1, 3 or 4 channels.
  //   3  blue-green-red, 3 channels of 8 bits; from gray, from
  //      blue-green-red(-alpha), or back from kind 1.
  // Other kinds, or depths other than 8 bits, fail.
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
  // 85: copies the caller's samples into the image. `depth` and `channels`
  // must be the image's own and `rowLength` at least a row's bytes. `address`
  // is the lowest address of the samples; `topDown` -1 says row 0 lies there,
  // 0 that the last row does (rows stored bottom-up).
  virtual TKXVisionStatus copyFromMemory(std::int32_t depth, std::int32_t channels, std::int32_t rowLength,
                                         const void* address, std::int32_t topDown) = 0;

protected:
  ~TKXVisionImage() = default;
};

// Follows one object from frame to frame.
class TKXVisionObjectTracker : public TKXVisionBase {
public:
  // 6: starts following `rect` of an unconverted 8-bit blue-green-red image.
  // A rect reaching over the image's edge is clipped to it; one wholly
  // outside, or not above 0 in width or height, fails.
  virtual TKXVisionStatus initialize(TKXVisionImage* image, const TKXVisionRect& rect) = 0;
  // 7: follows the object into `image` (convert(1) of the frame). Gives the
  // back projection (one 8-bit channel of the image's size, the likelihood
  // that a pixel belongs to the object) and the object's rotated rectangle.
  // Before initialize it succeeds with a null back projection and an empty
  // rectangle: nothing to draw.
  virtual TKXVisionStatus track(TKXVisionImage* image, TKXVisionImage** backProjection,
                                TKXVisionRotatedRect* box) = 0;

protected:
  ~TKXVisionObjectTracker() = default;
};

// Runs classifiers over an image and keeps what each found.
class TKXVisionObjectsFinder : public TKXVisionBase {
public:
  // 6: adds `classifier` under `name` (replacing one of the same name); the
  // finder keeps its own reference to it.
  virtual TKXVisionStatus addClassifier(const char* name, TKXVisionClassifier* classifier) = 0;
  KXV_RESERVED_SLOT(7)
  // 8: runs every classifier over an 8-bit image of 1, 3 or 4 channels.
  virtual TKXVisionStatus findObjects(TKXVisionImage* image) = 0;
  // 9: rectangles found for the classifier `name` by the last findObjects
  // (0 before the first); an unknown name fails.
  virtual TKXVisionStatus getCount(const char* name, std::int32_t* count) = 0;
  // 10: the index-th of them, largest first; an index outside 0 .. count - 1 fails.
  virtual TKXVisionStatus getRect(const char* name, std::int32_t index, TKXVisionRect* rect) = 0;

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
  // 17: a classifier by name. A name beginning with ":" is built in
  // (":FRONTALFACEDEFAULT", frontal faces); an unknown built-in name fails.
  // Any other name is the path of a cascade file.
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
  // 67: facts about the plug-in: kind 1 its version, "a.b.c.d"; kind 2 its
  // name; kind 3 the version of the vision library it is built on. Other
  // kinds fail.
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
