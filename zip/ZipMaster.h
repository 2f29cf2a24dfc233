// TZipMaster, the zip component of the setup dialog: names an archive (whose
// entry list it reads at once), and extracts it into a folder through the
// extraction library UNZDLL.DLL, which it loads from DLLDirectory for each
// extraction and releases after. Paths and names are UTF-8. Every failure is
// an EZipMaster exception carrying the message for the user; nothing is
// shown by the component. Windows only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/persist.h"
#include "zip/format/zip_reader.h"

// ExtrOptions flags.
enum TZipExtrOption : unsigned {
  ExtrDirNames = 1u << 0,   // recreate the entries' folders inside ExtrBaseDir
  ExtrOverWrite = 1u << 1,  // replace existing files (else they are left alone)
};

struct TZipDirEntry {
  std::string FileName;     // the entry's name (UTF-8, '/' separated)
  std::string LandingName;  // the file Extract writes, relative to ExtrBaseDir ('\' separated) by the
                            // current ExtrOptions; empty for a folder entry and for a name it refuses
  bool IsFolder;
  uint64_t CompressedSize;
  uint64_t UncompressedSize;
  std::string Sha256;  // the 32 bytes of the SHA-256 the packer recorded of its bytes; "" when none
};

class TZipMaster : public TComponent {
 public:
  explicit TZipMaster(TComponent* owner);
  const char* ClassName() const override { return "TZipMaster"; }

  // Persisted properties, in this order: AddCompLevel (integer), AddOptions
  // (set), ExtrOptions (set of ExtrDirNames, ExtrOverWrite), SFXCaption
  // (string), SFXOptions (set), SFXOverWriteMode (ident OvrConfirm, OvrAlways
  // or OvrNever), Trace, Verbose (booleans). Only ExtrOptions takes effect;
  // the others are kept as they were read. Unknown values raise EReadError.
  void ReadProperty(const std::string& name, TReader& reader) override;
  void WriteProperties(TWriter& writer);

  // The folder of UNZDLL.DLL; one trailing backslash is dropped.
  const std::string& DLLDirectory() const { return dll_directory_; }
  void SetDLLDirectory(const std::string& value);

  // Names the archive and reads its entry list at once, opening it for
  // reading while sharing with handles already open on it (so a caller may
  // hold it open against changes). An empty name clears the list. Raises EZipMaster "No valid zip entries found" for an archive
  // without entries and "Error reading Zip File", "Error 2 reading Zip file"
  // ... "Error 5 reading Zip file" for damaged ones (zip/format/zip_error.h
  // tells which damage gives which); the list is then empty.
  const std::string& ZipFilename() const { return zip_filename_; }
  void SetZipFilename(const std::string& value);
  // Names the archive that the caller holds open as held (for reading at
  // least), which is then the only way to it: the entry list is read, and
  // Extract has the library read, through that handle, never through the
  // name, which another process could have pointed at other bytes since.
  // held must stay open until the next SetZipFilename or SetZipFile. Raises
  // as SetZipFilename.
  void SetZipFile(const std::string& name, const TFileStream& held);
  const std::vector<TZipDirEntry>& ZipContents() const { return contents_; }
  int Count() const { return static_cast<int>(contents_.size()); }
  // Checks the named archive before anything is written, writing nothing:
  // first by the product archive's rule that the packer applies too
  // (zip/format/entry_names.h CheckInstallable), then as Extract will: every
  // entry's name, that no two land on one name (compared as Windows compares
  // names), and that none is encrypted or of a method the library lacks.
  // Raises EZipMaster with the rule's or Extract's message for the first
  // entry that fails.
  void CheckEntries() const;

  // The uncompressed bytes of the archive's files, which Extract writes
  // (existing files it leaves alone included).
  uint64_t TotalUncompressedSize() const;

  // The folder to extract into; when it exists, Extract makes it the process's
  // current folder first and leaves it so. Empty: the current folder.
  const std::string& ExtrBaseDir() const { return extr_base_dir_; }
  void SetExtrBaseDir(const std::string& value) { extr_base_dir_ = value; }

  unsigned ExtrOptions() const { return extr_options_; }
  void SetExtrOptions(unsigned value);

  // Extracts every entry into ExtrBaseDir by the rules of zip/kqzipdll.h.
  // Loads UNZDLL.DLL by its full path in DLLDirectory, or, when no such file
  // is there, from the system folder only. Raises EZipMaster with:
  //   "Error - no zip file specified"            ZipFilename is empty
  //   "UNZDLL.DLL not found"                     no library to load
  //   "UNZDLL.DLL could not be loaded: <why>"    the file is there but not loadable;
  //                                              <why> is the system's text, the library's
  //                                              full path in place of its "%1"
  //   "UnzDllExec function not found in UNZDLL.DLL"
  //   "GetZipDllVersion function not found in UNZDLL.DLL"
  //   "UNZDLL.DLL version <v> is not supported"  another major version
  //   "Fatal DLL Error: abort exception"         the library failed internally
  //   or the library's own message: the archive errors above, a CRC mismatch,
  //   an unsupported or encrypted entry, a refused entry name, two entries
  //   that would be written under one name, a write error.
  // Stopped by OnProgress, it raises EZipCancelled "Extraction cancelled".
  // Either way the entries before the one that failed (or was being
  // written) are in place, no later one is, and no temporary file remains.
  // keep names entries (by their place in ZipContents, in rising order) to
  // leave as they are: not written, counted in SkippedCnt (a library older than the
  // interface that knows keep writes them all the same).
  void Extract(const std::vector<unsigned long>& keep = {});

  // Told how far Extract has come: done and total in uncompressed bytes of
  // the whole archive, and the name of the entry being written. Called on
  // Extract's thread at the start (done 0), at least every 50 ms while it
  // runs, and at the end (done == total) when it succeeds. Returning false
  // stops the extraction. An exception it throws stops it too, and Extract
  // then raises that exception as it was.
  std::function<bool(uint64_t done, uint64_t total, const std::string& entry)> OnProgress;
  // Files written and existing files left alone by the last Extract.
  int SuccessCnt() const { return success_count_; }
  int SkippedCnt() const { return skipped_count_; }

  // The persisted settings that do not take effect.
  int AddCompLevel() const { return add_comp_level_; }
  const std::vector<std::string>& AddOptions() const { return add_options_; }
  const std::string& SFXCaption() const { return sfx_caption_; }
  const std::vector<std::string>& SFXOptions() const { return sfx_options_; }
  const std::string& SFXOverWriteMode() const { return sfx_overwrite_mode_; }
  bool Trace() const { return trace_; }
  bool Verbose() const { return verbose_; }

 private:
  void SetLandingNames();
  void ReadEntries(const ZipSource& source);

  std::string dll_directory_;
  std::string zip_filename_;
  intptr_t held_archive_ = 0;  // the caller's handle of it, when SetZipFile gave one
  std::string extr_base_dir_;
  unsigned extr_options_ = 0;
  std::vector<TZipDirEntry> contents_;
  std::vector<ZipEntry> entries_;  // as the reader gave them, for CheckEntries
  int success_count_ = 0;
  int skipped_count_ = 0;

  int add_comp_level_ = 9;
  std::vector<std::string> add_options_;
  std::string sfx_caption_;
  std::vector<std::string> sfx_options_;
  std::string sfx_overwrite_mode_ = "OvrConfirm";
  bool trace_ = false;
  bool verbose_ = false;
};

// Makes TZipMaster known to the form reader.
void RegisterZipMasterClass();
// Makes TWriter save a TZipMaster's properties.
void RegisterZipMasterWriter();
