/* C interface of the zip component's two libraries:
 *
 *   unzdll.dll  UnzDllExec        extracts every entry of an archive into a folder
 *   zipdll.dll  ZipDllExec        creates an archive from a list of files
 *   both        GetZipDllVersion  the interface version, KQZIP_DLL_VERSION
 *
 * All functions use the __stdcall convention and are exported by these exact
 * (undecorated) names. Strings are NUL-terminated UTF-8, paths and messages
 * alike, whatever the system's ANSI code page: paths reach the file system
 * through its wide (UTF-16) calls, so a folder or file named in any script
 * works. Each Exec function returns one of the KQZIP_* codes below; on failure
 * it also writes the message text for the user into the caller's buffer
 * (NUL-terminated, cut to fit). No C++ exception ever leaves a library.
 * The calls are synchronous and keep no state between calls. UnzDllExec
 * writes entries on a pool of worker threads (as many as there are cores, at
 * most 8) that it starts and ends within the call; its results and messages
 * are those of writing the entries one after another.
 *
 * The archive is opened for reading, sharing with handles already open on
 * it (for reading or writing, never deleting), so a caller may hold it open
 * against changes while the library reads it. A caller that holds it can
 * instead give its handle (archive_file, opened for reading): the library
 * then reads only through that handle, at explicit offsets, and never opens
 * the archive by its name, which another process could have pointed at
 * other bytes meanwhile.
 *
 * Extraction rules (UnzDllExec): the archive's directory is read and checked
 * first; every entry's name, method and encryption is checked before any file
 * is written. An entry's name is UTF-8 when its general-purpose bit 11 is
 * set; else the UTF-8 text of its Info-ZIP Unicode Path extra field (0x7075,
 * version 1) when that field's CRC-32 matches the stored name's bytes; else,
 * for an entry made on Unix or macOS whose stored bytes are UTF-8 (as Info-ZIP
 * zip writes them on a UTF-8 system), those bytes; else the stored bytes read
 * as code page 437. Names are used as follows:
 *   - without KQZIP_EXTR_DIRNAMES only an entry's last name is used and folder
 *     entries are skipped; with it, the entry's folders are recreated inside
 *     base_dir and every folder name is checked like a file name;
 *   - a name that is empty, "." or "..", holds a control character or one of
 *     < > : " | ? * , ends in a dot or a space, is a reserved device name
 *     (CON, PRN, AUX, NUL, COM0-9, LPT0-9, COM and LPT with a superscript 1, 2
 *     or 3, CONIN$, CONOUT$, with any extension), or is flagged UTF-8 but is
 *     not, refuses the whole archive with KQZIP_REFUSED_NAME;
 *   - two entries that would be written under the same name, compared
 *     without case as Windows compares names (a file and a folder of one
 *     name count too), refuse the whole archive with KQZIP_DUPLICATE_NAME,
 *     whose message names both entries;
 *   - nothing is ever written outside base_dir, which is created when missing.
 * Without KQZIP_EXTR_OVERWRITE an existing file is left alone (counted in
 * skipped). Each entry streams through fixed buffers, whatever its size; its
 * CRC-32 and sizes are checked before it takes its final name (below).
 * An entry deflated in independent blocks, with a block table in its
 * directory record (extra field 0x4B51, zip/format/block_table.h), is
 * inflated block by block on all the workers: each block is checked against
 * its size and its CRC-32 and written at its offset in the entry's one file,
 * and the CRC-32 combined from the blocks' is checked against the entry's.
 * A table that does not fit its entry exactly is ignored: the entry is then
 * inflated as one stream, as for any other archive.
 */
#ifndef KQ_ZIP_KQZIPDLL_H
#define KQ_ZIP_KQZIPDLL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define KQZIP_CALL __stdcall
#else
#define KQZIP_CALL
#endif

/* The exported names, as a caller looks them up; the packer tells the two
 * libraries apart by them. */
#define KQZIP_UNZIP_EXEC_EXPORT "UnzDllExec"
#define KQZIP_ZIP_EXEC_EXPORT "ZipDllExec"
#define KQZIP_VERSION_EXPORT "GetZipDllVersion"

/* major * 100 + minor; a caller accepts any library of the same major. */
#define KQZIP_DLL_VERSION 202

/* Each extracted file is created exclusively (never through an existing file
 * or link of that name) and held, sharing only reading, from its creation on:
 * under its final name when nothing has that name, else as a new temporary
 * file in its folder, named KQZIP_TEMP_PREFIX, a decimal counter and
 * KQZIP_TEMP_SUFFIX ("~kqzip0.tmp", "~kqzip1.tmp", ...; the first names not
 * taken). Only after its size and CRC-32 are checked is a temporary file
 * renamed over its final name through that handle, never reopened by its
 * name, and only then, in archive order, is each file closed: when an entry
 * fails, the entries before it are in place and no later one is (nor a
 * folder made for a later one), the old file of its name is as it was, and
 * no new or temporary file remains. A killed run may leave files of either
 * kind; temporary names are its leftovers, which a caller may remove: an
 * entry so named is refused (KQZIP_REFUSED_NAME). */
#define KQZIP_TEMP_PREFIX "~kqzip"
#define KQZIP_TEMP_SUFFIX ".tmp"

/* KqUnzipArgs.options */
#define KQZIP_EXTR_OVERWRITE 0x0001u
#define KQZIP_EXTR_DIRNAMES 0x0002u

/* Results of the Exec functions. */
#define KQZIP_OK 0
#define KQZIP_NOT_READABLE 1     /* "Error reading Zip File": cannot be read as a zip at all */
#define KQZIP_END_RECORD 2       /* "Error 2 reading Zip file": end records damaged */
#define KQZIP_DIRECTORY 3        /* "Error 3 reading Zip file": central directory damaged */
#define KQZIP_LOCAL_HEADER 4     /* "Error 4 reading Zip file": an entry's local header damaged */
#define KQZIP_OVERLAP 5          /* "Error 5 reading Zip file": entries overlap */
#define KQZIP_NO_ENTRIES 6       /* "No valid zip entries found" */
#define KQZIP_ENTRY_DAMAGED 7    /* an entry's data is damaged or longer than declared */
#define KQZIP_CRC_MISMATCH 8
#define KQZIP_UNSUPPORTED 9      /* encrypted entry or a method other than stored and deflated */
#define KQZIP_REFUSED_NAME 10
#define KQZIP_WRITE_ERROR 11     /* a file or folder could not be created or written */
#define KQZIP_BAD_ARGUMENT 12    /* a null pointer, a wrong cb or entries to keep out of order */
#define KQZIP_INTERNAL 13        /* anything else (out of memory); message may be empty */
#define KQZIP_DUPLICATE_NAME 14  /* two entries would be written under the same name */
#define KQZIP_CANCELLED 15       /* "Extraction cancelled": the progress callback asked to stop */

/* Progress of UnzDllExec: done and total in uncompressed bytes of the whole
 * archive, entry the UTF-8 name of the entry being written (never null; ""
 * for an archive with no file). Called on the thread that called
 * UnzDllExec: at the start (done 0), at least every 50 ms while the call
 * runs (also while one large entry is being inflated), and once at the end
 * (done == total) when it succeeds. Return 0 to go on; anything else stops
 * the extraction, which ends with KQZIP_CANCELLED ("Extraction cancelled")
 * and the same results as a failure of the first entry not yet in place
 * (see the temporary files above). It must not call the library again. */
typedef int(KQZIP_CALL* KqProgressFn)(void* context, unsigned long long done, unsigned long long total,
                                      const char* entry);

typedef struct KqUnzipArgs {
  unsigned long cb;           /* in: sizeof(KqUnzipArgs) */
  const char* archive;        /* in: path of the zip archive */
  const char* base_dir;       /* in: folder to extract into */
  unsigned long options;      /* in: KQZIP_EXTR_* flags */
  KqProgressFn progress;      /* in: called as extraction goes on (may be null) */
  void* progress_context;     /* in: passed to progress as it is */
  char* message;              /* in: buffer for the failure message (may be null) */
  unsigned long message_size; /* in: its size in bytes */
  unsigned long extracted;    /* out: files written */
  unsigned long skipped;      /* out: existing files left alone */
  void* archive_file;         /* in: the archive's open handle, read instead of archive's name (may be null) */
  const unsigned long* keep;  /* in: entries to leave as they are, by their place in the archive's
                                 directory (from 0), in rising order: not written, counted in
                                 skipped (may be null) */
  unsigned long keep_count;   /* in: how many keep holds */
} KqUnzipArgs;
/* The arguments before keep and keep_count, which callers of an earlier
 * minor version pass (cb). */
#define KQZIP_UNZIP_ARGS_BEFORE_KEEP offsetof(KqUnzipArgs, keep)

typedef struct KqZipArgs {
  unsigned long cb;            /* in: sizeof(KqZipArgs) */
  const char* archive;         /* in: path of the archive to create; replaced only when complete */
  const char* const* files;    /* in: the files to add, each entry named by the file's base name */
  unsigned long file_count;    /* in: number of files */
  int level;                   /* in: deflate level 0 (stored) to 9 */
  char* message;               /* in: buffer for the failure message (may be null) */
  unsigned long message_size;  /* in: its size in bytes */
  unsigned long added;         /* out: entries written */
} KqZipArgs;

typedef int(KQZIP_CALL* KqUnzDllExecFn)(KqUnzipArgs* args);
typedef int(KQZIP_CALL* KqZipDllExecFn)(KqZipArgs* args);
typedef int(KQZIP_CALL* KqGetZipDllVersionFn)(void);

#ifdef __cplusplus
}
#endif

#endif
