// Where a published site keeps what. Clients fetch only the manifest and the release files;
// the tool's own folder holds the manifests it published (for prune) and files being written.
//
//   SITE/qtpd/main.asp                       the live manifest, replaced last and whole
//   SITE/BASE/<md5>/<path>[.zip]             a release file under the MD5 of its served bytes,
//                                            so its URL never names other content
//   SITE/.merovel-release/manifests/N.asp    the manifests published so far, numbered
//   SITE/.merovel-release/partial/           zip packages while they are written
#pragma once

#include <filesystem>
#include <string>

namespace release_tool {

class SiteLayout {
 public:
  explicit SiteLayout(std::filesystem::path site) : site_(std::move(site)) {}

  const std::filesystem::path& Site() const { return site_; }
  std::filesystem::path Manifest() const { return site_ / "qtpd" / "main.asp"; }
  std::filesystem::path ToolFolder() const { return site_ / ".merovel-release"; }
  std::filesystem::path History() const { return ToolFolder() / "manifests"; }
  std::filesystem::path Partial() const { return ToolFolder() / "partial"; }

 private:
  std::filesystem::path site_;
};

// True when `name` is 32 lowercase hexadecimal digits: a folder named by content.
bool IsContentFolderName(const std::string& name);

}  // namespace release_tool
