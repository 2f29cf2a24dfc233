object Form1: TForm1
  ActiveControl = b_ReadMe
  BorderStyle = bsDialog
  Caption = 'KIV Quindex One Step Install'
  ClientHeight = 304
  ClientWidth = 569
  Position = poScreenCenter
  Icon = 'MAINICON'
  Font.Name = 'MS Sans Serif'
  Font.Height = -11
  OnCreate = FormCreate
  OnShow = FormShow
  object Image2: TImage
    Left = 8
    Top = 8
    Width = 129
    Height = 273
    Picture.Bitmap = 'BANNER'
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
    Left = 144
    Top = 8
    Width = 283
    Height = 16
    Caption = 'Welcome to KIV Quindex Setup program.'
    Font.Name = 'MS Sans Serif'
    Font.Height = -13
    Font.Style = [fsBold]
  end
  object GroupBox1: TGroupBox
    Left = 136
    Top = 72
    Width = 425
    Height = 65
    Caption = 'Destination Folder'
    TabOrder = 0
    object e_Dir: TEdit
      Left = 16
      Top = 24
      Width = 313
      Height = 21
      TabOrder = 0
    end
    object SpeedButton1: TSpeedButton
      Left = 336
      Top = 24
      Width = 81
      Height = 23
      Caption = 'Browse ...'
      Flat = True
      Glyph = 'BROWSE'
      NumGlyphs = 2
      OnClick = f_fromClick
    end
  end
  object chb_Associate: TCheckBox
    Left = 176
    Top = 152
    Width = 217
    Height = 17
    Caption = 'Associate *.kiv files with KIV Quindex'
    Checked = True
    TabOrder = 3
  end
  object chb_StartMenu: TCheckBox
    Left = 176
    Top = 176
    Width = 209
    Height = 17
    Caption = 'Include KIV Quindex in Start Menu'
    Checked = True
    TabOrder = 4
  end
  object chb_Desktop: TCheckBox
    Left = 176
    Top = 200
    Width = 217
    Height = 17
    Caption = 'Include KIV Quindex on Desktop'
    TabOrder = 5
  end
  object Bevel1: TBevel
    Left = 136
    Top = 232
    Width = 417
    Height = 9
    Shape = bsBottomLine
  end
  object b_ReadMe: TButton
    Left = 144
    Top = 256
    Width = 137
    Height = 25
    Caption = 'View ReadMe ...'
    TabOrder = 6
    OnClick = b_ReadMeClick
  end
  object b_Install: TButton
    Left = 392
    Top = 256
    Width = 75
    Height = 25
    Caption = 'Install'
    TabOrder = 1
    OnClick = b_InstallClick
  end
  object b_Cancel: TButton
    Left = 480
    Top = 256
    Width = 75
    Height = 25
    Cancel = True
    Caption = 'Cancel'
    TabOrder = 2
    OnClick = b_CancelClick
  end
  object progress: TProgressBar
    Left = 0
    Top = 292
    Width = 569
    Height = 12
    Align = alBottom
    Position = 25
    Visible = False
  end
  object Zip: TZipMaster
    AddCompLevel = 9
    AddOptions = []
    ExtrOptions = [ExtrOverWrite]
    SFXCaption = 'KIV Quindex self-extractor'
    SFXOptions = []
    SFXOverWriteMode = OvrConfirm
    Trace = False
    Verbose = False
  end
  object FolderBrowse: TFolderBrowse
  end
  object fs_zipdll: TFileSource
    Compress = True
    DisplayLabel = 'zipdll'
    Extension = '.dll'
    Store = True
  end
  object fs_unzdll: TFileSource
    Compress = True
    DisplayLabel = 'unzdll'
    Extension = '.dll'
    Store = True
  end
  object fs_zip: TFileSource
    Compress = False
    DisplayLabel = 'zip'
    Extension = '.zip'
    Store = True
  end
end
