#include "update/EntrySource.h"

namespace update {

std::string StrongMismatch(const EntryTerms& terms, const Candidate& candidate) {
  if (!terms.strong || terms.listed == nullptr) return {};
  const IndexEntry& listed = *terms.listed;
  if (candidate.size != listed.size) {
    return "size expected " + std::to_string(listed.size) + ", got " +
           std::to_string(candidate.size);
  }
  if (candidate.sha256 != listed.sha256) {
    return "SHA-256 expected " + listed.sha256 + ", got " +
           (candidate.sha256.empty() ? std::string("no file") : candidate.sha256);
  }
  return {};
}

bool Differs(const EntryTerms& terms, const Candidate& candidate) {
  return !candidate.path || candidate.md5 != terms.entry.ExpectedDigest ||
         !StrongMismatch(terms, candidate).empty();
}

}  // namespace update
