#include "ZipPackage.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "InputFile.h"
#include "manifest/InstallationNames.h"

namespace release_tool {

namespace {

std::string ZipError(zip_t* archive) { return zip_strerror(archive); }

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

}  // namespace

std::string PackageEntryName(const std::string& fileName,
                             const std::vector<std::string>& dataNames) {
  std::vector<std::string> taken;
  for (const std::string& name : dataNames) taken.push_back(AsciiLower(name));
  const auto clashes = [&](const std::string& name) {
    return update::IsLauncherOwnName(std::string(update::names::kDataFolder) + "\\" + name) ||
           std::find(taken.begin(), taken.end(), AsciiLower(name)) != taken.end();
  };
  // A "~" in front never frees a name that ends in the staged suffix; publish refuses such
  // files before any package is made, and the bound keeps this from looping on one anyway.
  std::string name = fileName;
  for (std::size_t tries = 0; clashes(name) && tries <= taken.size() + 1; ++tries) {
    name.insert(0, "~");
  }
  return name;
}

bool WriteZipPackage(const std::string& sourcePath, const std::string& entryName,
                     const std::string& archivePath, std::string& error) {
  // The source is read through a descriptor of its own, opened as a regular file: a file
  // swapped for a FIFO or a link since the release was listed is never waited on or followed.
  Stream file = OpenRegularStream(sourcePath, LinkRule::Refuse, error);
  if (!file) return false;
  struct stat st {};
  if (::fstat(::fileno(file.get()), &st) != 0) {
    error = sourcePath + ": cannot read it";
    return false;
  }
  // Written beside the target and renamed, so a server never hands out half an archive.
  const std::string partial = archivePath + ".partial";
  int code = 0;
  std::unique_ptr<zip_t, ZipDiscard> archive;
  {
    // libzip before 1.9 keeps what zip_open asks of a source in static variables, so two
    // threads opening archives at once can see a writable file as read-only (nih-at/libzip
    // issue 289): publish packages on several threads, so the opening is taken one at a time.
    static std::mutex opening;
    const std::lock_guard<std::mutex> hold(opening);
    archive.reset(zip_open(partial.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  }
  if (!archive) {
    zip_error_t zerror;
    zip_error_init_with_code(&zerror, code);
    error = partial + ": " + zip_error_strerror(&zerror);
    zip_error_fini(&zerror);
    return false;
  }
  zip_source_t* source = zip_source_filep(archive.get(), file.get(), 0, -1);
  if (source == nullptr) {
    error = sourcePath + ": " + ZipError(archive.get());
    return false;
  }
  // From here on the source owns the stream, and closes it when the archive is closed or
  // discarded.
  file.release();
  const zip_int64_t index =
      zip_file_add(archive.get(), entryName.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    error = archivePath + ": " + ZipError(archive.get());
    return false;
  }
  const auto entry = static_cast<zip_uint64_t>(index);
  const zip_uint32_t unixAttributes = static_cast<zip_uint32_t>(S_IFREG | (st.st_mode & 07777))
                                      << 16;
  if (zip_set_file_compression(archive.get(), entry, ZIP_CM_DEFLATE, 9) != 0 ||
      zip_file_set_external_attributes(archive.get(), entry, 0, ZIP_OPSYS_UNIX, unixAttributes) !=
          0 ||
      zip_file_set_mtime(archive.get(), entry, st.st_mtime, 0) != 0) {
    error = archivePath + ": " + ZipError(archive.get());
    return false;
  }
  zip_t* closing = archive.release();
  if (zip_close(closing) != 0) {
    error = partial + ": " + ZipError(closing);
    zip_discard(closing);
    ::unlink(partial.c_str());
    return false;
  }
  if (std::rename(partial.c_str(), archivePath.c_str()) != 0) {
    error = archivePath + ": cannot be written";
    ::unlink(partial.c_str());
    return false;
  }
  return true;
}

}  // namespace release_tool
