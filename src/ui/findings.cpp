/*
 * Turns a Finding into what the console shows: a level, an English text and a stable kind name,
 * each chosen by its own switch over FindingKind. subject, other and third are filled into the
 * text as each kind needs them. sayFinding joins the level and the text and hands them to the
 * matching console call.
 */
#include "ui/findings.h"

#include "ui/console.h"

// The bundle kinds break to the Info return below. So does any value outside the listed kinds.
FindingLevel findingLevel(const Finding& finding) {
  switch (finding.kind) {
    case FindingKind::FlaggedOlder:
    case FindingKind::NewerInstalled:
    case FindingKind::AlreadyInstalled:
    case FindingKind::SkippedDowngrade:
    case FindingKind::NotAllowed:
    case FindingKind::NewerFound:
    case FindingKind::OlderFound:
    case FindingKind::SameVersionFound:
    case FindingKind::FlaggedOlderFile: return FindingLevel::Warning;
    case FindingKind::BelowMinimum:
    case FindingKind::WrongArchitecture:
    case FindingKind::MissingDependency:
    case FindingKind::Conflict:
    case FindingKind::MissingName:
    case FindingKind::NothingInstalled: return FindingLevel::Error;
    case FindingKind::BundleRelations:
    case FindingKind::MemberNamedAsBundle:
    case FindingKind::MemberRefused:
    case FindingKind::MemberFailed:
    case FindingKind::NoMember: break;
  }
  return FindingLevel::Info;
}

// Which fields a text uses depends on its kind. WrongArchitecture uses all three, and the bundle
// kinds and NothingInstalled use none. For example, MissingDependency with subject "a-1.0" and
// other "b" reads "can not install a-1.0: b is not installed, but is required".
std::string findingText(const Finding& f) {
  const std::string& s = f.subject;
  switch (f.kind) {
    case FindingKind::FlaggedOlder: return "cannot install older " + s + ": router in flagged state";
    case FindingKind::NewerInstalled:
      return "omitting package " + s + ": newer package " + f.other + " is already installed";
    case FindingKind::AlreadyInstalled: return "omitting package " + s + ": it is already installed";
    case FindingKind::SkippedDowngrade:
      return "skipping downgrade: " + s + " is newer than " + f.other + "(installed)";
    case FindingKind::BelowMinimum: return "omitting package " + s + ": min Corvidax version is " + f.other;
    case FindingKind::WrongArchitecture:
      return "can not install " + s + ": it is not made for " + f.other + ", but for " + f.third;
    case FindingKind::MissingDependency:
      return "can not install " + s + ": " + f.other + " is not installed, but is required";
    case FindingKind::Conflict: return "can not install " + s + ": it conflicts with " + f.other;
    case FindingKind::NotAllowed: return "ommitting package " + s + ": not allowed";
    case FindingKind::NewerFound: return "omitting package " + s + ": newer package is already provided";
    case FindingKind::OlderFound: return "omitting package " + s + ": older package is already provided";
    case FindingKind::SameVersionFound: return "omitting package " + s + ": the same version is in another file";
    case FindingKind::FlaggedOlderFile: return "ommiting older package " + s + ": router in flagged state";
    case FindingKind::BundleRelations: return "a bundle may not have depends, provides or conflicts";
    case FindingKind::MemberNamedAsBundle: return "a member may not have the bundle's name";
    case FindingKind::MemberRefused:
      return "a member refused by the checks that is not installed fails its bundle";
    case FindingKind::MemberFailed: return "a member failed, so the whole bundle does";
    case FindingKind::NoMember: return "it has no member";
    case FindingKind::MissingName: return "missing package " + s;
    case FindingKind::NothingInstalled: return "router installation failed!!!";
  }
  // Reached only for a value outside the listed kinds; it gives the bare subject.
  return s;
}

// These names stay fixed when the wording of a text changes. A value outside the listed kinds
// gives "unknown".
const char* findingKindName(FindingKind kind) {
  switch (kind) {
    case FindingKind::FlaggedOlder: return "flagged_older";
    case FindingKind::NewerInstalled: return "newer_installed";
    case FindingKind::AlreadyInstalled: return "already_installed";
    case FindingKind::SkippedDowngrade: return "skipped_downgrade";
    case FindingKind::BelowMinimum: return "below_minimum";
    case FindingKind::WrongArchitecture: return "wrong_architecture";
    case FindingKind::MissingDependency: return "missing_dependency";
    case FindingKind::Conflict: return "conflict";
    case FindingKind::NotAllowed: return "not_allowed";
    case FindingKind::NewerFound: return "newer_found";
    case FindingKind::OlderFound: return "older_found";
    case FindingKind::SameVersionFound: return "same_version_found";
    case FindingKind::FlaggedOlderFile: return "flagged_older_file";
    case FindingKind::BundleRelations: return "bundle_relations";
    case FindingKind::MemberNamedAsBundle: return "member_named_as_bundle";
    case FindingKind::MemberRefused: return "member_refused";
    case FindingKind::MemberFailed: return "member_failed";
    case FindingKind::NoMember: return "no_member";
    case FindingKind::MissingName: return "missing_name";
    case FindingKind::NothingInstalled: return "nothing_installed";
  }
  return "unknown";
}

void sayFinding(Console& console, const Finding& finding) {
  const std::string text = findingText(finding);
  switch (findingLevel(finding)) {
    // The text goes through "%s", so a "%" in a package name is not read as a format directive.
    // info and error also clear the progress line, while a warning leaves it drawn. Any text is
    // cut to the console's 256-byte message buffer.
    case FindingLevel::Info: info(console, "%s", text.c_str()); break;
    case FindingLevel::Warning: warning(console, "%s", text.c_str()); break;
    case FindingLevel::Error: error(console, "%s", text.c_str()); break;
  }
}
