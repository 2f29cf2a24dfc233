/*
 * Turns form data into live windows and routes Windows messages back to the C++ objects behind
 * them. TForm::Load reads the component tree through the ReadProperty methods, makes the form's
 * window and then those of its children; Spec gives each its window class and styles,
 * HandleCreated finishes it. Messages enter through CustomClassProc for classes registered here or
 * SubclassProc for the system's controls, find their object and end in the virtual WndProc.
 * Positions and sizes are kept in pixels at 96 dpi and scaled where they meet Windows. Setters
 * store their value first, so they work before the window exists.
 */
#include "platform/win/controls.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>

#include "filestore/FileSrc.h"
#include "platform/files.h"
#include "platform/win/text.h"

namespace {

// Name of the window property that holds a window's TControl pointer. FromHandle trusts whatever
// it finds there, so the property has to be removed before the object goes.
const wchar_t kControlProp[] = L"KQ.Control";
const UINT kReleaseMessage = WM_APP + 1;
// Windows identifies a subclass by procedure and id together: removing it must name the same pair
// as setting it.
const UINT_PTR kSubclassId = 1;

// Read once and kept for the life of the process, so that all scaling here agrees. The fallback of
// 96 means no scaling, and keeps the divisor in TLabel::FitText from being zero.
int SystemDpi() {
  static int dpi = [] {
    HDC screen = GetDC(nullptr);
    int value = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return value > 0 ? value : 96;
  }();
  return dpi;
}

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

using text::ToWide;

// Form data and bitmap files are carried packed: each RCDATA resource holds
// the PMCS10 stream (FileSrc.h) of its bytes. False when the program has no
// such resource; raises what the stream raises for a damaged one.
bool UnpackResource(const std::string& name, std::vector<uint8_t>& bytes) {
  HRSRC info = FindResourceW(Instance(), ToWide(name).c_str(), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  HGLOBAL data = info ? LoadResource(Instance(), info) : nullptr;
  const auto* packed = data ? static_cast<const uint8_t*>(LockResource(data)) : nullptr;
  if (!packed) return false;
  // The locked resource is the module's own read-only memory and needs no freeing; the stream gets
  // a copy because it owns its bytes.
  TMemoryStream source(std::vector<uint8_t>(packed, packed + SizeofResource(Instance(), info)));
  TMemoryStream unpacked;
  TCompressStream().UnpackStream(source, unpacked);
  // Assigned only after unpacking has succeeded, so when the stream raises, the caller's vector is
  // as it was.
  bytes = unpacked.Bytes();
  return true;
}

// The bitmap file packed in the RCDATA resource of that name as a DIB
// section, as LoadImage with LR_CREATEDIBSECTION makes one of a BITMAP
// resource (same format, colour table and rows); null when there is no such
// resource or it is not an uncompressed bitmap file.
unique_hbitmap PackedBitmap(const std::string& name) {
  std::vector<uint8_t> file;
  if (!UnpackResource(name, file)) return {};
  BITMAPFILEHEADER head;
  BITMAPINFOHEADER info;
  // Both headers must be there in full (14 + 40 bytes) before they are copied out. They are
  // copied, not pointed at, because the info header starts at offset 14, which is not aligned for
  // its 32-bit fields.
  if (file.size() < sizeof head + sizeof info) return {};
  std::memcpy(&head, file.data(), sizeof head);
  std::memcpy(&info, file.data() + sizeof head, sizeof info);
  // A negative height is allowed, as it marks a bitmap stored top row first; a zero height or a
  // width below 1 leaves nothing to copy.
  if (head.bfType != 0x4D42 /* "BM" */ || info.biSize < sizeof info || info.biPlanes != 1 ||
      info.biCompression != BI_RGB || info.biWidth <= 0 || info.biHeight == 0)
    return {};
  // A count of zero stands for the full table of the depth: 256 entries at 8 bits, 16 at 4 bits.
  // Above 8 bits there is no table unless the header gives a count.
  const uint64_t colours = info.biClrUsed ? info.biClrUsed : info.biBitCount <= 8 ? 1u << info.biBitCount : 0;
  // Rows are padded to whole groups of 4 bytes. Ten pixels of 24 bits are 240 bits: (240 + 31) /
  // 32 = 8 groups, so 32 bytes, of which 30 are pixels.
  const uint64_t stride = (uint64_t(info.biWidth) * info.biBitCount + 31) / 32 * 4;
  // Widened before the sign is changed, since the lowest 32-bit value has no positive counterpart
  // in 32 bits.
  const uint64_t rows = info.biHeight < 0 ? -int64_t(info.biHeight) : info.biHeight;
  const uint64_t table_end = sizeof head + uint64_t(info.biSize) + colours * sizeof(RGBQUAD);
  // The pixels must start after the colour table and lie within the file. That the offset is no
  // larger than the file is tested before the subtraction, which is unsigned and would otherwise
  // wrap to a huge number.
  if (table_end > head.bfOffBits || head.bfOffBits > file.size() || stride * rows > file.size() - head.bfOffBits)
    return {};
  // CreateDIBSection takes format and colours from the header and table in the file, and allocates
  // the pixel memory itself. That memory belongs to the bitmap and must not be freed through this
  // pointer.
  void* bits = nullptr;
  unique_hbitmap bitmap(CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(file.data() + sizeof head),
                                         DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap || !bits) return {};
  // One copy does for all rows, because a DIB section pads its rows to 4 bytes just as the file
  // does.
  std::memcpy(bits, file.data() + head.bfOffBits, size_t(stride * rows));
  return bitmap;
}

// A visual parent of the form data: the form or a group box.
TWinControl* AsContainer(TComponent* c) { return dynamic_cast<TWinControl*>(c); }

// Controls that a classic form would paint itself rather than give a window;
// they sit below the windowed ones and later ones lie on top.
// The button marked Cancel among controls and their children.
TButton* CancelButton(const std::vector<TControl*>& controls) {
  // Searches depth first in list order: the first button marked Cancel wins, and the inside of a
  // group box is searched before the controls listed after the box.
  for (TControl* c : controls) {
    if (auto* button = dynamic_cast<TButton*>(c); button && button->IsCancel()) return button;
    if (auto* holder = dynamic_cast<TWinControl*>(c))
      if (TButton* inner = CancelButton(holder->Controls())) return inner;
  }
  return nullptr;
}

// Sorts the children for TWinControl::CreateHandle. A class not listed here counts as windowed and
// takes its place in the tab order, so a new class that only paints itself has to be added.
bool IsGraphic(const TControl* c) {
  return dynamic_cast<const TLabel*>(c) || dynamic_cast<const TImage*>(c) || dynamic_cast<const TBevel*>(c) ||
         dynamic_cast<const TSpeedButton*>(c);
}

}  // namespace

// MulDiv rounds to the nearest whole pixel and keeps the sign, which font heights need: at 144
// dpi, 13 becomes 20 (from 19.5) and -12 becomes -18.
int ScaleToDpi(int pixels96) { return MulDiv(pixels96, SystemDpi(), 96); }

// Returns false without having read anything when the property is not a font's, so the caller can
// still read the value itself.
bool TFontSpec::ReadProperty(const std::string& property, TReader& reader) {
  if (property == "Font.Name") name = reader.ReadString();
  else if (property == "Font.Height") height = reader.ReadInteger();
  else if (property == "Font.Charset") charset = reader.ReadInteger();
  else if (property == "Font.Pitch") fixed_pitch = reader.ReadIdent() == "fpFixed";
  else if (property == "Font.Style") {
    // The whole set has to be read to reach the next property, though only bold is kept of it.
    auto styles = reader.ReadSet();
    bold = std::find(styles.begin(), styles.end(), "fsBold") != styles.end();
  } else
    return false;
  return true;
}

// ---------------------------------------------------------------- TControl

TControl::~TControl() {
  if (hwnd_) {
    // From here FromHandle finds no object for this window, so the messages that its destruction
    // sends cannot reach an object that is partly gone.
    RemovePropW(hwnd_, kControlProp);
    if (!IsCustomClass()) RemoveWindowSubclass(hwnd_, SubclassProc, kSubclassId);
    // hwnd_ is null before the temporary that takes over the handle lets go of it, so nothing
    // called in between uses a dying window.
    unique_hwnd(std::exchange(hwnd_, nullptr));
  }
  // Otherwise the parent's list would keep a pointer to freed memory. A form that goes before such
  // a child clears parent_ first.
  if (parent_) parent_->RemoveChild(this);
}

// Each class takes the names it knows and passes the others to its base, down to TComponent. A
// branch must read exactly one value of the kind the data holds, or the reader loses its place. A
// font property switches parent_font_ off, since a control with a font setting of its own no
// longer follows its parent.
void TControl::ReadProperty(const std::string& name, TReader& r) {
  if (name == "Left") left_ = r.ReadInteger();
  else if (name == "Top") top_ = r.ReadInteger();
  else if (name == "Width") width_ = r.ReadInteger();
  else if (name == "Height") height_ = r.ReadInteger();
  else if (name == "Caption" || name == "Text") caption_ = r.ReadString();
  else if (name == "Visible") visible_ = r.ReadBoolean();
  else if (name == "Enabled") enabled_ = r.ReadBoolean();
  else if (name == "TabOrder") tab_order_ = r.ReadInteger();
  else if (name == "TabStop") tab_stop_ = r.ReadBoolean();
  else if (name == "ParentFont") parent_font_ = r.ReadBoolean();
  else if (name == "OnClick") OnClick = r.ReadMethod();
  else if (name == "Cursor") {
    std::string c = r.ReadIdent();
    cursor_ = c == "crHourGlass" ? TCursor::HourGlass : TCursor::Default;
  } else if (name == "Align") {
    std::string a = r.ReadIdent();
    align_ = a == "alBottom" ? TAlign::Bottom : a == "alClient" ? TAlign::Client : TAlign::None;
  } else if (font_.ReadProperty(name, r))
    parent_font_ = false;
  else
    TComponent::ReadProperty(name, r);
}

// Links both ways, and the destructor undoes it. A parent that is not a TWinControl leaves parent_
// null, and such a control cannot be given a window, as CreateHandle needs the parent's.
void TControl::SetParentComponent(TComponent* parent) {
  parent_ = AsContainer(parent);
  if (parent_) parent_->AddChild(this);
}

TForm* TControl::ParentForm() const {
  // Climbs to the topmost control, which for a form is the form itself; null when that control is
  // not a form.
  const TControl* c = this;
  while (c->parent_) c = c->parent_;
  return dynamic_cast<TForm*>(const_cast<TControl*>(c));
}

TControl* TControl::FromHandle(HWND hwnd) {
  // Null for a window without the property, such as one made by another library or the inner
  // window of a system control.
  return hwnd ? static_cast<TControl*>(GetPropW(hwnd, kControlProp)) : nullptr;
}

// Follows parent_font_ upwards to the first control with a font of its own, or to the top. The
// handle comes from the form's cache and belongs to the form: callers select it but never delete
// it. Null for a control outside a form.
HFONT TControl::Font() const {
  const TControl* c = this;
  while (c->parent_font_ && c->parent_) c = c->parent_;
  TForm* form = ParentForm();
  return form ? form->FontFor(c->font_) : nullptr;
}

// Scales the edges, not the width, so that controls that touch in the design touch on screen. At
// 120 dpi a control at 1 of width 1 runs from 1 to 3 (2.5 rounded up), where its neighbour at 2
// begins; a width scaled alone would be 1 and leave a gap.
RECT TControl::ScaledBounds() const {
  return {ScaleToDpi(left_), ScaleToDpi(top_), ScaleToDpi(left_ + width_), ScaleToDpi(top_ + height_)};
}

// A window class is one of ours when Spec names it exactly like the component: "TLabel" is, "Edit"
// for TEdit is not. The answer decides whether the class is registered, how messages come in and
// which default procedure they end in, so these names must match to the letter.
bool TControl::IsCustomClass() const {
  const char* cls = Spec().window_class;
  return std::string(cls) == ClassName();
}

void TControl::RegisterCustomClass(const char* name) {
  const std::wstring class_name = ToWide(name);
  WNDCLASSEXW wc{};
  // Registering happens once per class name; every later window of the class stops here.
  if (GetClassInfoExW(Instance(), class_name.c_str(), &wc)) return;
  wc.cbSize = sizeof(wc);
  // Makes Windows report the second press of a fast pair as WM_LBUTTONDBLCLK, which TSpeedButton
  // treats as a press.
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = CustomClassProc;
  wc.hInstance = Instance();
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // Windows takes a system colour number plus one in place of a brush. Forms are erased with it,
  // since TForm::WndProc hands their WM_ERASEBKGND to DefWindowProc.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = class_name.c_str();
  RegisterClassExW(&wc);
}

// The parent's window must exist already, as it is passed to Windows as the new window's parent.
// TWinControl::CreateHandle sees to that by making its own window before those of its children.
void TControl::CreateHandle() {
  // Every child window gets an ID of its own, so that the dialog manager's
  // Enter reaches the focused button (IDs below 100 are the system's).
  if (TForm* form = ParentForm(); form && form != this && control_id_ == 0) control_id_ = form->NextControlId();
  WindowSpec kind = Spec();
  bool custom = IsCustomClass();
  if (custom) RegisterCustomClass(kind.window_class);
  RECT r = ScaledBounds();
  DWORD style = kind.style | WS_CHILD | WS_CLIPSIBLINGS | (visible_ ? WS_VISIBLE : 0) | (enabled_ ? 0 : WS_DISABLED) |
                (tab_stop_ ? WS_TABSTOP : 0);
  // For a child window the menu argument carries the control ID. Only our own classes are given
  // the object here, because CustomClassProc picks it up from WM_NCCREATE.
  hwnd_ = CreateWindowExW(kind.ex_style, ToWide(kind.window_class).c_str(), ToWide(caption_).c_str(), style, r.left, r.top,
                          r.right - r.left, r.bottom - r.top, parent_->Handle(),
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(control_id_)), Instance(), custom ? this : nullptr);
  if (!hwnd_) throw EInOutError(Format("Cannot create window for %s. %s", Name().c_str(), files::LastErrorText().c_str()));
  // A system control is tied to its object only once it exists, so what Windows sends while making
  // it never comes to WndProc.
  if (!custom) {
    SetPropW(hwnd_, kControlProp, this);
    SetWindowSubclass(hwnd_, SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
  }
  // The font is set before HandleCreated, so that an override finds the window complete: linked to
  // its object and with its font.
  SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(Font()), FALSE);
  HandleCreated();
}

// Entry point for the messages of system controls. An exception must not unwind through the frames
// of Windows that called this, so it is reported here and the message counts as answered with 0.
LRESULT CALLBACK TControl::SubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
  auto* self = reinterpret_cast<TControl*>(data);
  try {
    // The last message a window gets. It also comes when a parent's destruction takes the window
    // along; clearing hwnd_ then keeps the destructor from destroying it a second time.
    if (msg == WM_NCDESTROY) {
      RemoveWindowSubclass(hwnd, SubclassProc, kSubclassId);
      RemovePropW(hwnd, kControlProp);
      self->hwnd_ = nullptr;
      return DefSubclassProc(hwnd, msg, wp, lp);
    }
    return self->WndProc(msg, wp, lp);
  } catch (const std::exception& e) {
    Application.HandleException(e);
  }
  return 0;
}

LRESULT CALLBACK TControl::CustomClassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // The object arrives with this message. hwnd_ is set at once, because further messages come
  // before CreateWindowExW returns, and their handlers use it.
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<TControl*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetPropW(hwnd, kControlProp, self);
  }
  TControl* self = FromHandle(hwnd);
  // Some windows get messages before WM_NCCREATE, and one whose object is being destroyed has lost
  // its property: both go to the default handling.
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  try {
    if (msg == WM_NCDESTROY) {
      RemovePropW(hwnd, kControlProp);
      self->hwnd_ = nullptr;
      return DefWindowProcW(hwnd, msg, wp, lp);
    }
    return self->WndProc(msg, wp, lp);
  } catch (const std::exception& e) {
    Application.HandleException(e);
  }
  return 0;
}

LRESULT TControl::DefaultProc(UINT msg, WPARAM wp, LPARAM lp) {
  // Has to match the way the message came in: DefSubclassProc passes it on to the system control's
  // own procedure, and our own classes have none beneath them.
  return IsCustomClass() ? DefWindowProcW(hwnd_, msg, wp, lp) : DefSubclassProc(hwnd_, msg, wp, lp);
}

// Handles what Windows sends to the parent on behalf of a child, and passes it back to the child's
// object. Returns true with result set when the message is answered; false lets WndProc carry on.
bool TControl::HandleCommonMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_COMMAND:
      // lp is the child's window. It is null for commands from the keyboard, which then find no
      // child and go on; TForm::WndProc has already taken Esc by then.
      if (TControl* child = FromHandle(reinterpret_cast<HWND>(lp))) {
        child->Notify(HIWORD(wp));
        result = 0;
        return true;
      }
      return false;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
      if (TControl* child = FromHandle(reinterpret_cast<HWND>(lp))) {
        if (HBRUSH brush = child->CtlColor(reinterpret_cast<HDC>(wp))) {
          result = reinterpret_cast<LRESULT>(brush);
          return true;
        }
      }
      return false;
    case WM_SETCURSOR: {
      // The screen-wide cursor wins everywhere, borders included. Without one, a control's own
      // cursor counts only over the client area, so that window borders keep their sizing arrows.
      TCursor cursor = Screen.Cursor();
      if (cursor == TCursor::Default && LOWORD(lp) == HTCLIENT) {
        HWND target = reinterpret_cast<HWND>(wp);
        if (target == hwnd_) {  // transparent children (labels) leave the hit to us
          POINT p;
          GetCursorPos(&p);
          ScreenToClient(hwnd_, &p);
          target = ChildWindowFromPointEx(hwnd_, p, CWP_SKIPINVISIBLE);
        }
        if (TControl* c = FromHandle(target)) cursor = c->cursor_;
      }
      // False leaves the choice to Windows, which knows the arrow, the edit's text cursor and the
      // sizing arrows.
      if (cursor == TCursor::Default) return false;
      ::SetCursor(TScreen::CursorHandle(cursor));
      result = TRUE;
      return true;
    }
    default:
      return false;
  }
}

LRESULT TControl::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  LRESULT result = 0;
  // Notifications of children come first, so any control that holds others answers them. Then our
  // own classes paint themselves, and the rest gets the default treatment.
  if (HandleCommonMessage(msg, wp, lp, result)) return result;
  if (msg == WM_PAINT && IsCustomClass()) {
    PAINTSTRUCT ps;
    // BeginPaint marks the area as painted; without it Windows would go on sending WM_PAINT for
    // ever.
    HDC dc = BeginPaint(hwnd_, &ps);
    Paint(dc);
    EndPaint(hwnd_, &ps);
    return 0;
  }
  if (msg == WM_ERASEBKGND && IsCustomClass()) return 1;  // Paint covers everything
  return DefaultProc(msg, wp, lp);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  left_ = left, top_ = top, width_ = width, height_ = height;
  if (hwnd_) {
    RECT r = ScaledBounds();
    SetWindowPos(hwnd_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void TControl::SetVisible(bool visible) {
  visible_ = visible;
  // Realign passes over hidden controls, so an aligned one may have missed a change of the form's
  // size. It is put in place after visible_ is set and before the window shows.
  if (visible && parent_) parent_->Realign();
  if (hwnd_) ShowWindow(hwnd_, visible ? SW_SHOW : SW_HIDE);
}

void TControl::SetEnabled(bool enabled) {
  enabled_ = enabled;
  if (hwnd_) EnableWindow(hwnd_, enabled);
}

void TControl::SetCaption(const std::string& caption) {
  caption_ = caption;
  if (hwnd_) SetWindowTextW(hwnd_, ToWide(caption).c_str());
}

std::string TControl::Text() const {
  // Once there is a window it holds the truth, since the user can type into it; caption_ keeps
  // only what the program last set.
  if (!hwnd_) return caption_;
  int n = GetWindowTextLengthW(hwnd_);
  // One character more for the terminating null. The length reported may be larger than the text,
  // so the string is then cut to what was really copied.
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(hwnd_, &text[0], n + 1)));
  return text::ToUtf8(text);
}

// ---------------------------------------------------------------- TWinControl

void TWinControl::RemoveChild(TControl* child) {
  children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
}

void TWinControl::CreateHandle() {
  // A form arrives here with its window already made by CreateFormWindow; other containers make
  // theirs now, before the children need it as their parent.
  if (!hwnd_) TControl::CreateHandle();
  // Windowed controls first, in tab order, so that the dialog manager tabs
  // through them in that order; then the graphic ones, the last designed on
  // top.
  std::vector<TControl*> windowed, graphic;
  for (TControl* c : children_) (IsGraphic(c) ? graphic : windowed).push_back(c);
  // A handful of controls: an insertion sort keeps equal tab orders in
  // their designed order, as stable_sort would, in a fraction of its code.
  for (size_t i = 1; i < windowed.size(); ++i)
    for (size_t j = i; j > 0 && windowed[j]->tab_order_ < windowed[j - 1]->tab_order_; --j)
      std::swap(windowed[j], windowed[j - 1]);
  // A new child window goes beneath its siblings. Made in reverse, the last designed graphic is
  // the uppermost of them, and all of them lie below the windowed controls.
  std::reverse(graphic.begin(), graphic.end());
  for (TControl* c : windowed) c->CreateHandle();
  for (TControl* c : graphic) c->CreateHandle();
  // Aligned children can be placed only now that they all have windows.
  Realign();
}

void TWinControl::Realign() {
  if (!hwnd_) return;
  RECT client;
  GetClientRect(hwnd_, &client);
  for (TControl* c : children_) {
    // Hidden parts keep their place until they are shown.
    if (!c->hwnd_ || !c->visible_ || c->align_ == TAlign::None) continue;
    // In a client area of 300 by 200, a bottom control 40 high gets y = 160 and the full width of
    // 300. An alClient control gets the whole 200, including what lies behind a bottom one.
    int h = c->align_ == TAlign::Client ? client.bottom : ScaleToDpi(c->height_);
    SetWindowPos(c->hwnd_, nullptr, 0, client.bottom - h, client.right, h, SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// ---------------------------------------------------------------- TForm

TForm::TForm(TComponent* owner) : TWinControl(owner) { visible_ = false; }

TForm::~TForm() {
  if (hwnd_) {
    RemovePropW(hwnd_, kControlProp);
    // Windows destroys the child windows along with this one, and each clears its object's hwnd_
    // on WM_NCDESTROY. The parts deleted below therefore have no window left to destroy.
    unique_hwnd(std::exchange(hwnd_, nullptr));
  }
  // The parts go while this form is still whole; they unlink from it.
  while (ComponentCount() > 0) delete Component(ComponentCount() - 1);
  // What is still listed belongs to another owner and outlives the form; its destructor must not
  // call back into it.
  for (TControl* c : children_) c->parent_ = nullptr;
  children_.clear();
}

// Null also for a control that is not a form. TApplication::Dispatch relies on that to apply the
// dialog keys only when one of our forms is active.
TForm* TForm::FromWindow(HWND hwnd) { return dynamic_cast<TForm*>(FromHandle(hwnd)); }

// Takes Width and Height before TControl can, as a form's window is sized from its client area
// instead. ActiveControl is kept as a name, because the control it names may not have been read
// yet.
void TForm::ReadProperty(const std::string& name, TReader& r) {
  if (name == "ClientWidth") client_width_ = r.ReadInteger();
  else if (name == "ClientHeight") client_height_ = r.ReadInteger();
  else if (name == "Width") design_width_ = r.ReadInteger();
  else if (name == "Height") design_height_ = r.ReadInteger();
  else if (name == "Icon") icon_ = r.ReadString();
  else if (name == "ActiveControl") active_control_name_ = r.ReadIdent();
  else if (name == "OnCreate") OnCreate = r.ReadMethod();
  else if (name == "OnShow") OnShow = r.ReadMethod();
  else if (name == "OnActivate") OnActivate = r.ReadMethod();
  else if (name == "OnDeactivate") OnDeactivate = r.ReadMethod();
  else if (name == "FormStyle") stay_on_top_ = r.ReadIdent() == "fsStayOnTop";
  else if (name == "Position") {
    std::string p = r.ReadIdent();
    position_ = p == "poScreenCenter" ? TFormPosition::ScreenCenter
                : p == "poDefault"    ? TFormPosition::Default
                                      : TFormPosition::Designed;
  } else if (name == "BorderStyle") {
    std::string b = r.ReadIdent();
    border_style_ = b == "bsDialog" ? TBorderStyle::Dialog : b == "bsNone" ? TBorderStyle::None : TBorderStyle::Sizeable;
  } else
    TWinControl::ReadProperty(name, r);
  if (name.compare(0, 5, "Font.") == 0) parent_font_ = true;  // a form's font is its own
}

TControl::WindowSpec TForm::Spec() const {
  DWORD style = WS_CLIPCHILDREN;
  DWORD ex = WS_EX_CONTROLPARENT;
  switch (border_style_) {
    case TBorderStyle::Dialog: style |= WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_DLGFRAME; ex |= WS_EX_WINDOWEDGE; break;
    case TBorderStyle::None: style |= WS_POPUP; break;
    case TBorderStyle::Sizeable: style |= WS_OVERLAPPEDWINDOW; break;
  }
  if (stay_on_top_) ex |= WS_EX_TOPMOST;
  // With its own class name as window class, a form always counts as a custom class. WS_VISIBLE is
  // left out, so the window stays hidden until Show.
  return {ClassName(), style, ex};
}

// One font handle per distinct specification, made on first use and kept until the form goes, so
// that painting can ask for it each time at little cost.
HFONT TForm::FontFor(const TFontSpec& wanted) {
  for (auto& f : fonts_)
    if (f.face == wanted) return f.font.get();
  HFONT font = CreateFontW(ScaleToDpi(wanted.height), 0, 0, 0, wanted.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                           static_cast<BYTE>(wanted.charset), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           wanted.fixed_pitch ? FIXED_PITCH | FF_MODERN : DEFAULT_PITCH | FF_DONTCARE,
                           ToWide(wanted.name).c_str());
  fonts_.push_back({wanted, unique_hfont(font)});
  return font;
}

void TForm::CreateFormWindow() {
  WindowSpec kind = Spec();
  RegisterCustomClass(kind.window_class);
  RECT r{0, 0, ScaleToDpi(client_width_), ScaleToDpi(client_height_)};
  // Grows the client rectangle by borders and caption. Its left and top turn negative in doing so,
  // which is why the size is taken as a difference.
  AdjustWindowRectEx(&r, kind.style, FALSE, kind.ex_style);
  int w = r.right - r.left, h = r.bottom - r.top;
  int x = ScaleToDpi(left_), y = ScaleToDpi(top_);
  if (position_ == TFormPosition::Default) {
    // Leaves the size as well as the place to Windows; the designed client size is not used.
    x = y = w = h = CW_USEDEFAULT;
  } else if (position_ == TFormPosition::ScreenCenter) {
    // Centres in the work area, which leaves out the task bar: in one of 1920 by 1040, a window of
    // 400 by 300 goes to 760, 370.
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    x = work.left + (work.right - work.left - w) / 2;
    y = work.top + (work.bottom - work.top - h) / 2;
  }
  auto* owner_form = dynamic_cast<TForm*>(Owner());
  // Without an owner form the application's window is the owner, so TApplication::CreateHandle has
  // to run before the first form is made.
  HWND owner = owner_form ? owner_form->Handle() : Application.Handle();
  hwnd_ = CreateWindowExW(kind.ex_style, ToWide(kind.window_class).c_str(), ToWide(caption_).c_str(), kind.style, x, y,
                          w, h, owner, nullptr, Instance(), this);
  if (!hwnd_) throw EInOutError(Format("Cannot create window for %s. %s", Name().c_str(), files::LastErrorText().c_str()));
  SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(Font()), FALSE);
  if (!icon_.empty()) {
    // WM_SETICON does not hand the icons over to the window, so the form holds them for as long as
    // it may show them.
    big_icon_.reset(static_cast<HICON>(LoadImageW(Instance(), ToWide(icon_).c_str(), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                                  GetSystemMetrics(SM_CYICON), 0)));
    small_icon_.reset(static_cast<HICON>(LoadImageW(Instance(), ToWide(icon_).c_str(), IMAGE_ICON,
                                                    GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0)));
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_.get()));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_.get()));
  }
}

// The order matters: the whole tree is read first, then the form's window is made, then those of
// the parts. ActiveControl can be looked up only after that, and OnCreate comes last so that it
// finds everything in place. Without make_windows just the tree is read.
void TForm::Load(TStream& form_data, bool make_windows) {
  TReader(form_data).ReadRootComponent(*this);
  if (!make_windows) return;
  CreateFormWindow();
  TWinControl::CreateHandle();
  if (!active_control_name_.empty()) active_control_ = Part<TControl>(active_control_name_.c_str());
  if (OnCreate) OnCreate(this);
}

void TForm::MissingPart(const char* name) {
  throw EReadError(Format("Component %s not found", name));
}

void TForm::LoadFromResource(const char* resource_name) {
  std::vector<uint8_t> bytes;
  if (!UnpackResource(resource_name, bytes)) throw EReadError(Format("Resource %s not found", resource_name));
  TMemoryStream stream(std::move(bytes));
  Load(stream);
}

void TForm::Show() {
  if (!shown_once_) {
    // Set before the handler runs, so that an OnShow that itself calls Show does not start over.
    shown_once_ = true;
    if (OnShow) OnShow(this);
  }
  visible_ = true;
  if (Application.MainForm() == this) Application.ShowHandle(true);
  if (IsWindowVisible(hwnd_)) return;
  // As ShowWindow(SW_SHOW) does, except that the window and its controls are
  // erased with their first paint, when the message loop comes to it, rather
  // than all of them before the window can answer a message; Update paints
  // at once where that is wanted.
  SendMessageW(hwnd_, WM_SHOWWINDOW, TRUE, 0);
  SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_DEFERERASE);
}

void TForm::Hide() {
  visible_ = false;
  ShowWindow(hwnd_, SW_HIDE);
  if (Application.MainForm() == this) Application.ShowHandle(false);
}

// Closing only hides the form; its object and window stay. Hide has to come before Terminate,
// which clears the main form: Hide compares against it to take the application's window off the
// task bar too.
void TForm::Close() {
  if (!CloseQuery()) return;
  Hide();
  if (Application.MainForm() == this) Application.Terminate();
}

void TForm::Update() { UpdateWindow(hwnd_); }

// Posted rather than done at once, so that a form can ask for this in one of its own handlers: it
// is deleted when the message loop comes to the message, after that handler has returned.
void TForm::Release() { PostMessageW(hwnd_, kReleaseMessage, 0, 0); }

void TForm::ChangeHeight(int delta) {
  RECT r;
  GetWindowRect(hwnd_, &r);
  // delta is in 96 dpi pixels and may be negative. Borders and caption keep their size, so the
  // client area changes by the same amount.
  SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top + ScaleToDpi(delta),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT TForm::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CLOSE:
      Close();
      // Not passed on: DefWindowProc would destroy the window, even where CloseQuery refused.
      return 0;
    case WM_COMMAND:
      // Esc, as the dialog manager reports it: the cancel button's click, or
      // a close request while that button is disabled.
      if (LOWORD(wp) == IDCANCEL && lp == 0) {
        // Found anew each time, also inside group boxes. On a form without a Cancel button, Esc
        // does nothing.
        TButton* cancel = CancelButton(children_);
        if (cancel && IsWindowEnabled(cancel->Handle()))
          cancel->Click();
        else if (cancel)
          Close();
        return 0;
      }
      break;
    case WM_SIZE:
      Realign();
      break;
    case WM_ACTIVATE:
      if (LOWORD(wp) == WA_INACTIVE) {
        HWND focus = GetFocus();
        // Remembers which control had the focus, for the next activation; a focus outside this
        // form is not taken.
        if (focus && IsChild(hwnd_, focus)) focus_ = focus;
        if (OnDeactivate) OnDeactivate(this);
      } else {
        // The first activation goes to the designed ActiveControl, later ones to the control that
        // last had the focus. IsWindow passes over one whose window has been destroyed meanwhile.
        HWND target = focus_ ? focus_ : active_control_ ? active_control_->Handle() : nullptr;
        if (target && IsWindow(target)) SetFocus(target);
        if (OnActivate) OnActivate(this);
      }
      // Not passed on, since DefWindowProc would give the focus to the form itself and take it
      // from the control just chosen.
      return 0;
    case kReleaseMessage:
      // Nothing may touch the form after this. CustomClassProc returns at once with the result and
      // does not use the object again.
      delete this;
      return 0;
    case WM_PAINT:
    case WM_ERASEBKGND:
      return DefWindowProcW(hwnd_, msg, wp, lp);  // the class brush paints a form
  }
  return TWinControl::WndProc(msg, wp, lp);
}

// ---------------------------------------------------------------- TLabel

void TLabel::ReadProperty(const std::string& name, TReader& r) {
  if (name == "AutoSize") auto_size_ = r.ReadBoolean();
  else TControl::ReadProperty(name, r);
}

TControl::WindowSpec TLabel::Spec() const { return {"TLabel", 0, 0}; }

LRESULT TLabel::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCHITTEST) return HTTRANSPARENT;  // the mouse is the parent's, as over a static control
  return TControl::WndProc(msg, wp, lp);
}

// As a static control of style SS_LEFT | SS_NOPREFIX paints itself: the
// parent's WM_CTLCOLORSTATIC brush and colours, the text broken into lines.
void TLabel::Paint(HDC dc) {
  RECT r;
  GetClientRect(hwnd_, &r);
  HWND parent = GetParent(hwnd_);
  // The parent's HandleCommonMessage passes this back to the label's own CtlColor, so a label is
  // coloured in the same way as a system control.
  auto brush = reinterpret_cast<HBRUSH>(
      SendMessageW(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd_)));
  if (!brush)
    brush = reinterpret_cast<HBRUSH>(
        DefWindowProcW(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd_)));
  FillRect(dc, &r, brush);
  // Must follow the request for the brush, which may have set a text colour of its own.
  if (!IsWindowEnabled(hwnd_)) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  HGDIOBJ old = SelectObject(dc, Font());
  std::wstring caption = ToWide(caption_);
  DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &r,
            DT_LEFT | DT_EXPANDTABS | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, old);
}

void TLabel::HandleCreated() { FitText(); }

void TLabel::SetCaption(const std::string& caption) {
  TControl::SetCaption(caption);
  // Measures caption_, so it has to come after TControl::SetCaption has stored it.
  FitText();
  if (hwnd_) InvalidateRect(hwnd_, nullptr, FALSE);  // a window of our own class repaints when told
}

void TLabel::FitText() {
  if (!auto_size_ || !hwnd_) return;
  HDC dc = GetDC(hwnd_);
  HGDIOBJ old = SelectObject(dc, Font());
  RECT r{0, 0, 0, 0};
  std::wstring caption = ToWide(caption_);
  // Measured without DT_WORDBREAK: a label that sizes itself grows as wide as its longest line,
  // and breaks only where the caption has line breaks.
  DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &r, DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
  SelectObject(dc, old);
  ReleaseDC(hwnd_, dc);
  SetWindowPos(hwnd_, nullptr, 0, 0, r.right, r.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Turned back into 96 dpi pixels, the unit the fields are kept in: 90 pixels at 144 dpi are
  // stored as 60.
  width_ = MulDiv(r.right, 96, SystemDpi());
  height_ = MulDiv(r.bottom, 96, SystemDpi());
}

// ---------------------------------------------------------------- TEdit, TButton, TCheckBox, TGroupBox

TControl::WindowSpec TEdit::Spec() const { return {"Edit", ES_AUTOHSCROLL, WS_EX_CLIENTEDGE}; }

void TButton::ReadProperty(const std::string& name, TReader& r) {
  if (name == "Cancel") cancel_ = r.ReadBoolean();
  else TControl::ReadProperty(name, r);
}

// Does not ask whether the button is enabled: TForm::WndProc checks that before it calls this for
// Esc.
void TButton::Click() {
  if (OnClick) OnClick(this);
}

TControl::WindowSpec TButton::Spec() const { return {"Button", BS_PUSHBUTTON, 0}; }

LRESULT TButton::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  // As in every dialog, the focused button is the default one: it shows the
  // heavier frame, and the dialog manager gives it Enter.
  if (msg == WM_SETFOCUS) SendMessageW(hwnd_, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  if (msg == WM_KILLFOCUS) SendMessageW(hwnd_, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  return TControl::WndProc(msg, wp, lp);
}

// A button's window reports a click to its parent, whose HandleCommonMessage brings the code here.
void TButton::Notify(WORD code) {
  if (code == BN_CLICKED && OnClick) OnClick(this);
}

void TCheckBox::ReadProperty(const std::string& name, TReader& r) {
  if (name == "Checked") checked_ = r.ReadBoolean();
  else TControl::ReadProperty(name, r);
}

TControl::WindowSpec TCheckBox::Spec() const { return {"Button", BS_AUTOCHECKBOX, 0}; }

void TCheckBox::HandleCreated() { SendMessageW(hwnd_, BM_SETCHECK, checked_ ? BST_CHECKED : BST_UNCHECKED, 0); }

void TCheckBox::SetChecked(bool checked) {
  checked_ = checked;
  if (hwnd_) SendMessageW(hwnd_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool TCheckBox::Checked() const {
  // A BS_AUTOCHECKBOX window changes its own mark when clicked and checked_ does not follow, so
  // the window is asked once it exists. An OnClick handler thus sees the new state.
  return hwnd_ ? SendMessageW(hwnd_, BM_GETCHECK, 0, 0) == BST_CHECKED : checked_;
}

void TCheckBox::Notify(WORD code) {
  if (code == BN_CLICKED && OnClick) OnClick(this);
}

TControl::WindowSpec TGroupBox::Spec() const { return {"Button", BS_GROUPBOX, WS_EX_CONTROLPARENT}; }

LRESULT TGroupBox::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_ERASEBKGND) {  // a group box leaves its inside to the parent, which clips it
    RECT r;
    GetClientRect(hwnd_, &r);
    FillRect(reinterpret_cast<HDC>(wp), &r, GetSysColorBrush(COLOR_BTNFACE));
    return 1;
  }
  return TWinControl::WndProc(msg, wp, lp);
}

// ---------------------------------------------------------------- TBevel

void TBevel::ReadProperty(const std::string& name, TReader& r) {
  if (name == "Shape") bottom_line_ = r.ReadIdent() == "bsBottomLine";
  else TControl::ReadProperty(name, r);
}

TControl::WindowSpec TBevel::Spec() const { return {"TBevel", 0, 0}; }

void TBevel::Paint(HDC dc) {
  RECT r;
  GetClientRect(hwnd_, &r);
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  HBRUSH shadow = GetSysColorBrush(COLOR_BTNSHADOW), light = GetSysColorBrush(COLOR_BTNHIGHLIGHT);
  auto line = [dc](int l, int t, int w, int h, HBRUSH b) {
    RECT x{l, t, l + w, t + h};
    FillRect(dc, &x, b);
  };
  if (bottom_line_) {
    // A dark line directly above a light one looks like a groove cut into the surface.
    line(0, r.bottom - 2, r.right, 1, shadow);
    line(0, r.bottom - 1, r.right, 1, light);
  } else {  // lowered box
    // Dark along the top and left and light along the bottom and right make the inside look
    // sunken. The dark lines stop one pixel short, which leaves the corners at top right and
    // bottom left to the light ones.
    line(0, 0, r.right - 1, 1, shadow);
    line(0, 0, 1, r.bottom - 1, shadow);
    line(0, r.bottom - 1, r.right, 1, light);
    line(r.right - 1, 0, 1, r.bottom, light);
  }
}

// ---------------------------------------------------------------- TImage

void TImage::ReadProperty(const std::string& name, TReader& r) {
  if (name == "Picture.Icon" || name == "Picture.Bitmap") {
    picture_ = r.ReadString();
    picture_is_icon_ = name == "Picture.Icon";
  }
  else if (name == "AutoSize") auto_size_ = r.ReadBoolean();
  else TControl::ReadProperty(name, r);
}

TControl::WindowSpec TImage::Spec() const { return {"TImage", 0, 0}; }

void TImage::HandleCreated() {
  if (picture_.empty()) return;
  if (picture_is_icon_) {
    // The icon is loaded at the size it is drawn in, but recorded in 96 dpi pixels like a bitmap:
    // at 144 dpi it is 48 wide and recorded as 32. SetBounds and DrawPicture scale that
    // themselves.
    int size = ScaleToDpi(32);
    icon_.reset(static_cast<HICON>(LoadImageW(Instance(), ToWide(picture_).c_str(), IMAGE_ICON, size, size, 0)));
    picture_size_ = {32, 32};
  } else {
    bitmap_ = PackedBitmap(picture_);
    BITMAP bm{};
    if (bitmap_) GetObjectW(bitmap_.get(), sizeof(bm), &bm);
    picture_size_ = {bm.bmWidth, bm.bmHeight};
  }
  // A picture that is named but not found is an error in the program's resources; an image without
  // a name just stays empty.
  if (!icon_ && !bitmap_) throw EReadError(Format("Picture %s not found", picture_.c_str()));
  if (auto_size_) SetBounds(left_, top_, picture_size_.cx, picture_size_.cy);
}

// x and y are device pixels in dc, which may belong to another image: Paint also uses this to draw
// the pictures beneath its own.
void TImage::DrawPicture(HDC dc, int x, int y) const {
  if (icon_) {
    DrawIconEx(dc, x, y, icon_.get(), ScaleToDpi(32), ScaleToDpi(32), 0, nullptr, DI_NORMAL);
  } else if (bitmap_) {
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, bitmap_.get());
    SetStretchBltMode(dc, HALFTONE);
    StretchBlt(dc, x, y, ScaleToDpi(picture_size_.cx), ScaleToDpi(picture_size_.cy), mem, 0, 0, picture_size_.cx,
               picture_size_.cy, SRCCOPY);
    // The bitmap has to be taken out before the DC goes, and can be selected in only one DC at a
    // time.
    SelectObject(mem, old);
    DeleteDC(mem);
  }
}

void TImage::Paint(HDC dc) {
  RECT r;
  GetClientRect(hwnd_, &r);
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  // Pictures designed below this one show through around an icon.
  RECT mine;
  GetWindowRect(hwnd_, &mine);
  for (TControl* c : parent_->Controls()) {
    // The list is in designed order, so everything before this image lies below it and the rest is
    // above.
    if (c == this) break;
    auto* below = dynamic_cast<TImage*>(c);
    if (!below || !below->hwnd_) continue;
    RECT theirs;
    GetWindowRect(below->hwnd_, &theirs);
    RECT overlap;
    // The difference of the screen positions places the other picture in this window: with this
    // image at 100 and the other at 90, it is drawn from -10, and the part outside is cut off.
    if (IntersectRect(&overlap, &mine, &theirs)) below->DrawPicture(dc, theirs.left - mine.left, theirs.top - mine.top);
  }
  DrawPicture(dc, 0, 0);
}

// ---------------------------------------------------------------- TSpeedButton

void TSpeedButton::ReadProperty(const std::string& name, TReader& r) {
  if (name == "Glyph") glyph_name_ = r.ReadString();
  else if (name == "Flat") flat_ = r.ReadBoolean();
  else if (name == "NumGlyphs") r.ReadInteger();  // the glyph always holds normal and disabled
  else TControl::ReadProperty(name, r);
}

TControl::WindowSpec TSpeedButton::Spec() const { return {"TSpeedButton", 0, 0}; }

void TSpeedButton::HandleCreated() {
  // Unlike a missing picture of TImage, a missing glyph raises nothing: glyph_ stays null and
  // Paint draws the caption alone.
  if (!glyph_name_.empty())
    glyph_ = PackedBitmap(glyph_name_);
}

LRESULT TSpeedButton::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  auto inside = [this](LPARAM at) {
    RECT r;
    GetClientRect(hwnd_, &r);
    // Read as signed values: while the mouse is captured, it can be left of or above the window.
    POINT p{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
    return PtInRect(&r, p) != FALSE;
  };
  switch (msg) {
    case WM_MOUSEMOVE:
      if (!hot_) {
        hot_ = true;
        // Windows sends WM_MOUSELEAVE once per request, so it is asked for again each time the
        // mouse comes in.
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, hwnd_, 0};
        TrackMouseEvent(&track);
        InvalidateRect(hwnd_, nullptr, FALSE);
      }
      // While the button is held down it springs up when the mouse leaves it and goes down again
      // on return, so the user can still back out of the click.
      if (pressed_ != (GetCapture() == hwnd_ && inside(lp))) {
        pressed_ = !pressed_;
        InvalidateRect(hwnd_, nullptr, FALSE);
      }
      return 0;
    case WM_MOUSELEAVE:
      hot_ = false;
      InvalidateRect(hwnd_, nullptr, FALSE);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      SetCapture(hwnd_);
      pressed_ = true;
      InvalidateRect(hwnd_, nullptr, FALSE);
      return 0;
    case WM_LBUTTONUP: {
      // Has to be worked out before ReleaseCapture, after which GetCapture no longer names this
      // window.
      bool click = GetCapture() == hwnd_ && inside(lp);
      ReleaseCapture();
      pressed_ = false;
      InvalidateRect(hwnd_, nullptr, FALSE);
      // Comes after the state is reset, so that a handler that opens a dialog does not leave the
      // button looking pressed.
      if (click && OnClick) OnClick(this);
      return 0;
    }
    case BM_CLICK:  // as buttons do, so that accessibility tools can press it
      if (OnClick && IsWindowEnabled(hwnd_)) OnClick(this);
      return 0;
    case WM_ENABLE:
      InvalidateRect(hwnd_, nullptr, FALSE);
      break;
  }
  return TControl::WndProc(msg, wp, lp);
}

void TSpeedButton::Paint(HDC dc) {
  RECT r;
  GetClientRect(hwnd_, &r);
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  bool enabled = IsWindowEnabled(hwnd_) != FALSE;
  if (pressed_) DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
  else if (hot_ || !flat_) DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT);

  HGDIOBJ old_font = SelectObject(dc, Font());
  SIZE text{};
  std::wstring caption = ToWide(caption_);
  GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &text);
  BITMAP bm{};
  if (glyph_) GetObjectW(glyph_.get(), sizeof(bm), &bm);
  // The bitmap holds two pictures side by side, enabled on the left and disabled on the right: one
  // of 32 by 16 gives a glyph 16 wide, and the disabled one is taken from x = 16.
  int glyph_w = glyph_ ? bm.bmWidth / 2 : 0, glyph_h = bm.bmHeight;
  int gw = ScaleToDpi(glyph_w), gh = ScaleToDpi(glyph_h);
  int spacing = glyph_ && !caption_.empty() ? ScaleToDpi(4) : 0;
  // Glyph, gap and caption are centred as one. In a button 100 wide with a glyph of 16, a gap of 4
  // and a text of 40, x is 20 and the text starts at 40; a pressed button moves both by one pixel.
  int x = (r.right - (gw + spacing + text.cx)) / 2 + (pressed_ ? 1 : 0);
  int y_offset = pressed_ ? 1 : 0;
  if (glyph_) {
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, glyph_.get());
    COLORREF transparent = GetPixel(mem, 0, glyph_h - 1);  // the bottom-left pixel
    TransparentBlt(dc, x, (r.bottom - gh) / 2 + y_offset, gw, gh, mem, enabled ? 0 : glyph_w, 0, glyph_w, glyph_h,
                   transparent);
    SelectObject(mem, old);
    DeleteDC(mem);
  }
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  TextOutW(dc, x + gw + spacing, (r.bottom - text.cy) / 2 + y_offset, caption.c_str(), static_cast<int>(caption.size()));
  SelectObject(dc, old_font);
}

// ---------------------------------------------------------------- TMemo

void TMemo::ReadProperty(const std::string& name, TReader& r) {
  if (name == "Lines.Strings") lines_ = r.ReadStrings();
  else if (name == "ReadOnly") read_only_ = r.ReadBoolean();
  else if (name == "WordWrap") word_wrap_ = r.ReadBoolean();
  else if (name == "ScrollBars") {
    std::string s = r.ReadIdent();
    horizontal_bar_ = s == "ssBoth" || s == "ssHorizontal";
    vertical_bar_ = s == "ssBoth" || s == "ssVertical";
  } else if (name == "Color") {
    std::string c = r.ReadIdent();
    // -1 means no colour of its own: CtlColor then returns null and the edit keeps the system's
    // colours.
    color_index_ = c == "clInfoBk" ? COLOR_INFOBK : c == "clBtnFace" ? COLOR_BTNFACE : -1;
  } else
    TControl::ReadProperty(name, r);
}

TControl::WindowSpec TMemo::Spec() const {
  // An edit made with a horizontal scroll bar never wraps, so a wrapping memo
  // gets that bar after it is made (HandleCreated).
  DWORD style = ES_MULTILINE | ES_AUTOVSCROLL | (read_only_ ? ES_READONLY : 0) | (vertical_bar_ ? WS_VSCROLL : 0);
  if (!word_wrap_) style |= ES_AUTOHSCROLL | (horizontal_bar_ ? WS_HSCROLL : 0);
  return {"Edit", style, WS_EX_CLIENTEDGE};
}

void TMemo::HandleCreated() {
  std::string text;
  for (size_t i = 0; i < lines_.size(); ++i) {
    // The edit control breaks lines at "\r\n". It goes between lines only, so the text does not
    // end in an empty one.
    if (i) text += "\r\n";
    text += lines_[i];
  }
  SetWindowTextW(hwnd_, ToWide(text).c_str());
  if (word_wrap_ && horizontal_bar_) {
    ShowScrollBar(hwnd_, SB_HORZ, TRUE);
    // The bar is there for its look alone: wrapped text has nothing to scroll sideways.
    EnableScrollBar(hwnd_, SB_HORZ, ESB_DISABLE_BOTH);
  }
}

// The background colour fills behind the characters and the brush fills the rest, so both use the
// same system colour. The system owns the brush; it must not be deleted.
HBRUSH TMemo::CtlColor(HDC dc) {
  if (color_index_ < 0) return nullptr;
  SetBkColor(dc, GetSysColor(color_index_));
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  return GetSysColorBrush(color_index_);
}

// ---------------------------------------------------------------- TProgressBar

void TProgressBar::ReadProperty(const std::string& name, TReader& r) {
  if (name == "Min") min_ = r.ReadInteger();
  else if (name == "Max") max_ = r.ReadInteger();
  else if (name == "Position") position_ = r.ReadInteger();
  else TControl::ReadProperty(name, r);
}

TControl::WindowSpec TProgressBar::Spec() const { return {"msctls_progress32", 0, 0}; }

void TProgressBar::HandleCreated() {
  // The range comes first, because the control limits a position to its range: with the initial 0
  // to 100, a position of 250 would be cut to 100.
  SendMessageW(hwnd_, PBM_SETRANGE32, min_, max_);
  SendMessageW(hwnd_, PBM_SETPOS, position_, 0);
}

void TProgressBar::SetPosition(int position) {
  position_ = position;
  // Called whether or not there is a window, and also when the position is the same as before.
  if (OnPositionChanged) OnPositionChanged(position);
  if (hwnd_) {
    // The control paints itself at once on PBM_SETPOS, which under Wine takes
    // milliseconds: positions set in a row would each be painted. The new
    // position is painted with the window's next paint instead.
    SendMessageW(hwnd_, WM_SETREDRAW, FALSE, 0);
    SendMessageW(hwnd_, PBM_SETPOS, position, 0);
    SendMessageW(hwnd_, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(hwnd_, nullptr, FALSE);
  }
}

// Has to run before the first form is loaded whose data names one of these classes. A new control
// class needs its own line here, under the name the form data uses.
void RegisterStandardClasses() {
  RegisterComponentClass<TLabel>("TLabel");
  RegisterComponentClass<TEdit>("TEdit");
  RegisterComponentClass<TButton>("TButton");
  RegisterComponentClass<TCheckBox>("TCheckBox");
  RegisterComponentClass<TGroupBox>("TGroupBox");
  RegisterComponentClass<TBevel>("TBevel");
  RegisterComponentClass<TImage>("TImage");
  RegisterComponentClass<TSpeedButton>("TSpeedButton");
  RegisterComponentClass<TMemo>("TMemo");
  RegisterComponentClass<TProgressBar>("TProgressBar");
}
