#pragma once
// The device context of a platform canvas: the drawing state that sits
// between logical coordinates and the pixels of an image.
//
// Coordinates name pixels: the logical point (x, y) is pixel (x, y) once the
// context's transform has been applied. The transform is the world transform
// (only in advanced graphics mode) followed by the viewport origin offset:
//
//   device = World(logical) + ViewportOrg
//
// Device pixel (x, y) is row y, column x of the image (row 0 is the top row,
// the row at the lowest address of a platform bitmap).
//
// Qt paints in continuous coordinates where pixel (x, y) covers the square
// [x, x+1) x [y, y+1). The three Qt transforms below bridge that:
//   - PixelTransform(): for aliased pens and single pixels (Qt draws a
//     one-pixel aliased line at integer y on row y);
//   - AreaTransform(): for fills, where a rectangle with exclusive right and
//     bottom edges covers exactly the pixels it names, also under a flip;
//   - CentreTransform(): for anti-aliased drawing in which an integer
//     logical point stands for the centre of its pixel.

#include <functional>
#include <vector>

#include <QTransform>

#include "platform/gdi/GdiTypes.h"

class QImage;
class QPainter;

namespace rastova::gdi {

class TFont;

enum TGraphicsMode : int { GM_COMPATIBLE = 1, GM_ADVANCED = 2 };

// What a context draws on: something that can hand out a painter over its
// pixels, whatever their format (Qt cannot paint every pixel format itself).
class TPaintSurface {
public:
  // Runs `draw` with a painter over the pixels whose transform is `transform`.
  virtual void Paint(const QTransform& transform, const std::function<void(QPainter&)>& draw) = 0;

protected:
  ~TPaintSurface() = default;
};

class TDeviceContext {
public:
  // A context over a plain image (a window's surface, for example); the
  // image is borrowed and may be re-pointed when its owner reallocates it.
  explicit TDeviceContext(QImage* image = nullptr);
  // A context over a surface that paints for itself (the platform canvas);
  // borrowed.
  explicit TDeviceContext(TPaintSurface* surface);

  QImage* Image() const { return image_; }
  void SetImage(QImage* image) { image_ = image; }

  // Drawing code outside the canvas (the vector engine) paints through this;
  // a context with neither surface nor image draws nothing.
  void Paint(const QTransform& transform, const std::function<void(QPainter&)>& draw) const;

  // The font text is drawn in: the owning canvas's; null for a context
  // without one. Borrowed.
  const TFont* Font() const { return font_; }
  void SelectFont(const TFont* font) { font_ = font; }

  TGraphicsMode GraphicsMode() const { return state_.Mode; }
  // Returns the previous mode. Leaving advanced mode needs an identity world
  // transform, as on the platform; otherwise it fails and returns 0.
  int SetGraphicsMode(TGraphicsMode mode);

  // World transform; setting it needs advanced mode (false otherwise).
  TXForm WorldTransform() const { return state_.World; }
  bool SetWorldTransform(const TXForm& form);
  bool ResetWorldTransform();  // identity, the platform's MWT_IDENTITY

  TPoint ViewportOrg() const { return state_.ViewportOrg; }
  TPoint SetViewportOrg(TPoint origin);  // returns the previous origin
  TPoint OffsetViewportOrg(std::int32_t dx, std::int32_t dy);

  // Saves mode, world transform and viewport origin; returns the new depth
  // (>= 1). RestoreDC(-1) restores the latest state, RestoreDC(n) the state
  // saved as number n; false when there is no such state.
  int SaveDC();
  bool RestoreDC(int saved);

  QTransform PixelTransform() const;
  QTransform AreaTransform() const;
  QTransform CentreTransform() const;

private:
  struct TState {
    TGraphicsMode Mode = GM_COMPATIBLE;
    TXForm World;
    TPoint ViewportOrg;
  };

  QImage* image_ = nullptr;
  TPaintSurface* surface_ = nullptr;
  const TFont* font_ = nullptr;
  TState state_;
  std::vector<TState> saved_;
};

}  // namespace rastova::gdi
