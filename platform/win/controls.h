// Forms and the controls the program's windows are made of. Each control is a
// real window whose window text is its caption; it is restored from form data
// (positions in pixels at 96 DPI, scaled to the system DPI when its window is
// made) and owned by the form, which destroys it.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/persist.h"
#include "platform/win/application.h"
#include "platform/win/handles.h"

class TWinControl;
class TForm;

enum class TAlign { None, Bottom, Client };

// A font as persisted: name, height in pixels at 96 DPI (negative: character
// height), bold, character set, fixed pitch.
struct TFontSpec {
  std::string name = "MS Sans Serif";
  int height = -11;
  bool bold = false;
  int charset = DEFAULT_CHARSET;
  bool fixed_pitch = false;  // fpFixed: a stand-in for a missing face keeps the pitch
  bool ReadProperty(const std::string& property, TReader& reader);  // "Font.*"
  bool operator==(const TFontSpec& o) const {
    return name == o.name && height == o.height && bold == o.bold && charset == o.charset && fixed_pitch == o.fixed_pitch;
  }
};

// Scales a length at 96 DPI to the system DPI.
int ScaleToDpi(int pixels96);

class TControl : public TComponent {
 public:
  using TComponent::TComponent;
  ~TControl() override;

  void ReadProperty(const std::string& name, TReader& reader) override;
  void SetParentComponent(TComponent* parent) override;

  HWND Handle() const { return hwnd_; }
  TWinControl* Parent() const { return parent_; }
  TForm* ParentForm() const;
  static TControl* FromHandle(HWND hwnd);

  // Geometry in 96-DPI pixels, as designed.
  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetBounds(int left, int top, int width, int height);
  void SetHeight(int height) { SetBounds(left_, top_, width_, height); }
  TAlign Align() const { return align_; }

  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  std::string Text() const;  // the window's current text
  void SetText(const std::string& text) { SetCaption(text); }
  int TabOrder() const { return tab_order_; }
  TNotifyEvent OnClick;

  // Makes the window (and those of the children) under the parent's window.
  virtual void CreateHandle();

 protected:
  struct WindowSpec {
    const char* window_class;
    DWORD style;
    DWORD ex_style;
  };
  virtual WindowSpec Spec() const = 0;
  // Messages of this control's own window; the default passes them on.
  virtual LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp);
  // A notification (WM_COMMAND code) sent by this control to its parent.
  virtual void Notify(WORD code) {}
  // Brush for the control's WM_CTLCOLOR*, or null for the default.
  virtual HBRUSH CtlColor(HDC dc) { return nullptr; }
  // Called once the window exists.
  virtual void HandleCreated() {}
  // Paints a control of a class of our own.
  virtual void Paint(HDC dc) {}
  LRESULT DefaultProc(UINT msg, WPARAM wp, LPARAM lp);
  // Handles the messages every window of ours treats alike: notifications
  // and colours of child controls, the cursor. Returns true when done.
  bool HandleCommonMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
  HFONT Font() const;
  RECT ScaledBounds() const;
  bool IsCustomClass() const;

  HWND hwnd_ = nullptr;
  TWinControl* parent_ = nullptr;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool visible_ = true;
  bool enabled_ = true;
  bool tab_stop_ = false;
  int tab_order_ = -1;
  TAlign align_ = TAlign::None;
  std::string caption_;
  TFontSpec font_;
  bool parent_font_ = true;
  TCursor cursor_ = TCursor::Default;
  int control_id_ = 0;

 private:
  friend class TWinControl;
  friend class TForm;
  static LRESULT CALLBACK SubclassProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
  static LRESULT CALLBACK CustomClassProc(HWND, UINT, WPARAM, LPARAM);
  static void RegisterCustomClass(const char* name);
};

// A control that holds others: the form and the group box.
class TWinControl : public TControl {
 public:
  using TControl::TControl;
  void CreateHandle() override;
  const std::vector<TControl*>& Controls() const { return children_; }
  void AddChild(TControl* child) { children_.push_back(child); }
  void RemoveChild(TControl* child);
  void Realign();  // places the aligned children in the client area

 protected:
  std::vector<TControl*> children_;
};

enum class TFormPosition { Designed, ScreenCenter, Default };
enum class TBorderStyle { Sizeable, Dialog, None };

class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* owner);
  ~TForm() override;
  const char* ClassName() const override = 0;
  void ReadProperty(const std::string& name, TReader& reader) override;

  static TForm* FromWindow(HWND hwnd);

  // Restores this form's parts from form data and, unless told not to,
  // makes its windows (a form without windows still holds every part, its
  // designed settings and its non-visual components).
  void Load(TStream& form_data, bool make_windows = true);
  // Restores it from the program's RCDATA resource of that name, which holds
  // the form data packed as a PMCS10 stream (FileSrc.h).
  void LoadFromResource(const char* resource_name);

  // Shows and activates the form (OnShow first, the first time); it and its
  // controls paint once messages are next handled, or at Update.
  void Show();
  void Hide();
  // Hides it when CloseQuery agrees; closing the main form ends the program.
  // The close box, Alt+F4 and the cancel button's Esc come here too.
  void Close();
  // Whether the form may close now; the default agrees.
  virtual bool CloseQuery() { return true; }
  void Update();   // paints now
  void Release();  // destroys the form once the current message is handled

  // Grows the window by delta pixels at 96 DPI (shrinks it when negative).
  void ChangeHeight(int delta);
  int ClientWidth() const { return client_width_; }
  int ClientHeight() const { return client_height_; }

  TNotifyEvent OnCreate, OnShow, OnActivate, OnDeactivate;
  // Focus goes here when the form is first activated.
  void SetActiveControl(TControl* control) { active_control_ = control; }

  // Finds a part restored from the form data; raises when it is missing.
  template <typename T>
  T* Part(const char* name) const {
    T* part = dynamic_cast<T*>(FindComponent(name));
    if (!part) MissingPart(name);
    return part;
  }

  // Raises EReadError "Component NAME not found" (Part's failure, out of line).
  [[noreturn]] static void MissingPart(const char* name);

  HFONT FontFor(const TFontSpec& wanted);
  int NextControlId() { return next_control_id_++; }

 protected:
  WindowSpec Spec() const override;
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void CreateFormWindow();
  std::string icon_;
  std::string active_control_name_;
  TControl* active_control_ = nullptr;
  HWND focus_ = nullptr;
  int client_width_ = 0, client_height_ = 0;
  int design_width_ = 0, design_height_ = 0;
  TFormPosition position_ = TFormPosition::Designed;
  TBorderStyle border_style_ = TBorderStyle::Sizeable;
  bool stay_on_top_ = false;
  bool shown_once_ = false;
  int next_control_id_ = 100;
  unique_hicon big_icon_, small_icon_;
  struct CachedFont {
    TFontSpec face;
    unique_hfont font;
  };
  std::vector<CachedFont> fonts_;
};

// A label of the form layer's own window class, painted as a static control
// paints its text: a window of labels, pictures and bevels (the splash) needs
// nothing of the common controls library, which is slow to load.
class TLabel : public TControl {
 public:
  using TControl::TControl;
  const char* ClassName() const override { return "TLabel"; }
  void ReadProperty(const std::string& name, TReader& reader) override;
  void SetCaption(const std::string& caption);

 protected:
  WindowSpec Spec() const override;
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void HandleCreated() override;
  void Paint(HDC dc) override;

 private:
  void FitText();
  bool auto_size_ = true;
};

class TEdit : public TControl {
 public:
  explicit TEdit(TComponent* owner) : TControl(owner) { tab_stop_ = true; }
  const char* ClassName() const override { return "TEdit"; }

 protected:
  WindowSpec Spec() const override;
};

class TButton : public TControl {
 public:
  explicit TButton(TComponent* owner) : TControl(owner) { tab_stop_ = true; }
  const char* ClassName() const override { return "TButton"; }
  void ReadProperty(const std::string& name, TReader& reader) override;
  // Cancel: the button Esc presses.
  bool IsCancel() const { return cancel_; }
  void Click();

 protected:
  WindowSpec Spec() const override;
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void Notify(WORD code) override;

 private:
  bool cancel_ = false;
};

class TCheckBox : public TControl {
 public:
  explicit TCheckBox(TComponent* owner) : TControl(owner) { tab_stop_ = true; }
  const char* ClassName() const override { return "TCheckBox"; }
  void ReadProperty(const std::string& name, TReader& reader) override;
  bool Checked() const;
  void SetChecked(bool checked);

 protected:
  WindowSpec Spec() const override;
  void HandleCreated() override;
  void Notify(WORD code) override;

 private:
  bool checked_ = false;
};

class TGroupBox : public TWinControl {
 public:
  using TWinControl::TWinControl;
  const char* ClassName() const override { return "TGroupBox"; }

 protected:
  WindowSpec Spec() const override;
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
};

// A framed box or a line along the bottom edge, in the 3-D shadow colours.
class TBevel : public TControl {
 public:
  using TControl::TControl;
  const char* ClassName() const override { return "TBevel"; }
  void ReadProperty(const std::string& name, TReader& reader) override;

 protected:
  WindowSpec Spec() const override;
  void Paint(HDC dc) override;

 private:
  bool bottom_line_ = false;
};

// A picture from the program's resources: an icon, or a bitmap file packed
// as a PMCS10 stream in an RCDATA resource.
class TImage : public TControl {
 public:
  using TControl::TControl;
  const char* ClassName() const override { return "TImage"; }
  void ReadProperty(const std::string& name, TReader& reader) override;
  // Draws the picture with its top-left corner at (x, y).
  void DrawPicture(HDC dc, int x, int y) const;

 protected:
  WindowSpec Spec() const override;
  void HandleCreated() override;
  void Paint(HDC dc) override;

 private:
  std::string picture_;  // the resource's name
  bool picture_is_icon_ = false;
  bool auto_size_ = false;
  unique_hicon icon_;
  unique_hbitmap bitmap_;
  SIZE picture_size_{};
};

// A flat button with a two-state glyph (normal, disabled) beside its caption;
// it never takes the focus. The glyph is a bitmap file packed as TImage's.
class TSpeedButton : public TControl {
 public:
  using TControl::TControl;
  const char* ClassName() const override { return "TSpeedButton"; }
  void ReadProperty(const std::string& name, TReader& reader) override;

 protected:
  WindowSpec Spec() const override;
  void HandleCreated() override;
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void Paint(HDC dc) override;

 private:
  std::string glyph_name_;
  bool flat_ = true;
  unique_hbitmap glyph_;
  bool hot_ = false, pressed_ = false;
};

class TMemo : public TControl {
 public:
  using TControl::TControl;
  const char* ClassName() const override { return "TMemo"; }
  void ReadProperty(const std::string& name, TReader& reader) override;
  const std::vector<std::string>& Lines() const { return lines_; }

 protected:
  WindowSpec Spec() const override;
  void HandleCreated() override;
  HBRUSH CtlColor(HDC dc) override;

 private:
  std::vector<std::string> lines_;
  bool read_only_ = false;
  bool word_wrap_ = true;
  bool horizontal_bar_ = false, vertical_bar_ = false;
  int color_index_ = -1;  // a system colour index, or -1 for the window colour
};

class TProgressBar : public TControl {
 public:
  using TControl::TControl;
  const char* ClassName() const override { return "TProgressBar"; }
  void ReadProperty(const std::string& name, TReader& reader) override;
  int Position() const { return position_; }
  // The control holds the new position at once and shows it with the
  // window's next paint (when messages are next processed).
  void SetPosition(int position);
  // Called with every new position (a seam for tests that follow progress).
  std::function<void(int)> OnPositionChanged;

 protected:
  WindowSpec Spec() const override;
  void HandleCreated() override;

 private:
  int min_ = 0, max_ = 100, position_ = 0;
};

// Makes the standard control classes known to the form reader.
void RegisterStandardClasses();
