#pragma once
// TVideoInputForm: the modal video source dialog. The user picks the capture
// device and its instance, a format (size and pixel format), the crossbar
// input and the tuner channel, and opens the device's own property pages.
// It works on the capture engine of the main window's first view and offers
// the main window the two operations of its capture toggle.
//
// Created once after the main window; its controls keep their values
// between showings.

#include <cstdint>

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class TUpDown;

namespace rastova {
class TKXDirectShow;
enum TKXPropertyPagesKind : std::uint8_t;
enum TKXPropertyPagesTarget : std::uint8_t;
}  // namespace rastova

class TVideoInputForm : public QDialog {
public:
  explicit TVideoInputForm(QWidget* parent = nullptr);
  ~TVideoInputForm() override;

  // Applies the dialog's choices and connects the engine, unless no device
  // is chosen or the engine is connected already. Raises what Connect raises.
  void ConnectDevice();
  // Whether the device list has a device chosen.
  bool DeviceChosen() const;
  // Keeps the chosen device, format and input in the state file, for the
  // next start to choose them again.
  void RememberChoices();
  void DisconnectDevice();
  // Lists the chosen device's formats and crossbar inputs. A running capture
  // is stopped first (the main window is told), so that the lists show the
  // chosen device, not the running one.
  void RefreshFormats();

  void FormCreate();
  void cmbInputsChange();
  void lbxFormatsClick();
  void cmbSourceChange();
  void edtChannelChange();
  void btnVideoDlgClick();
  void btnInputSourceClick();
  void btnFormatClick();
  void btnTunerClick();

  QLabel* Label1;
  QComboBox* cmbInputs;
  QLineEdit* edtInput;
  QLabel* Label5;
  QListWidget* lbxFormats;
  QLabel* Label6;
  QLineEdit* edtWidth;
  QLabel* Label7;
  QLineEdit* edtHeight;
  QLabel* Label11;
  QLineEdit* edtPixelFormat;
  QLabel* Label8;
  QComboBox* cmbSource;
  QLabel* Label9;
  QLineEdit* edtChannel;
  TUpDown* UpDown1;
  QLabel* Label10;
  QPushButton* btnVideoDlg;
  QPushButton* btnInputSource;
  QPushButton* btnFormat;
  QPushButton* btnTuner;
  QPushButton* btnOK;

private:
  rastova::TKXDirectShow& Engine();
  void CreateComponents();
  void ConnectHandlers();
  void RestoreChoices();
  void ShowPages(rastova::TKXPropertyPagesKind kind, rastova::TKXPropertyPagesTarget target);
};

// The single video source dialog; null outside its lifetime.
extern TVideoInputForm* VideoInputForm;
