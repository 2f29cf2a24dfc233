object f_splash: Tf_splash
  BorderStyle = bsNone
  Caption = 'KIV Quindex Setup'
  ClientHeight = 68
  ClientWidth = 289
  FormStyle = fsStayOnTop
  Position = poScreenCenter
  Font.Name = 'MS Sans Serif'
  Font.Height = -11
  OnDeactivate = FormDeactivate
  object Bevel1: TBevel
    Left = 8
    Top = 8
    Width = 273
    Height = 49
    Shape = bsBox
  end
  object Image1: TImage
    Left = 16
    Top = 16
    Width = 32
    Height = 32
    AutoSize = True
    Picture.Icon = 'MAINICON'
  end
  object Label1: TLabel
    Left = 64
    Top = 24
    Width = 202
    Height = 16
    AutoSize = False
    Caption = 'Starting KIV Quindex setup ...'
    Cursor = crHourGlass
    Font.Name = 'MS Sans Serif'
    Font.Height = -13
    Font.Style = [fsBold]
  end
end
