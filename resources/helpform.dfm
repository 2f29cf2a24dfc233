object f_Help: Tf_Help
  Caption = 'KIV Quindex ReadMe'
  Width = 703
  Height = 559
  BorderStyle = bsSizeable
  Position = poDefault
  Font.Name = 'MS Sans Serif'
  Font.Height = -11
  object Memo1: TMemo
    Align = alClient
    Color = clInfoBk
    Font.Charset = 186
    Font.Name = 'Fixedsys'
    Font.Height = -12
    Font.Pitch = fpFixed
    Lines.Strings = lines('README.txt')
    ReadOnly = True
    ScrollBars = ssBoth
    WordWrap = True
  end
end
