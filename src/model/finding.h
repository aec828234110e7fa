// Why a package file, a package or a bundle member is left out, refused or
// kept as it is, as data: what was found and the names it is about. The
// words are made from it in one place (ui/findings.h), so that the run and
// every tool that asks the same question say the same thing.
#pragma once

#include <cstdint>
#include <string>

enum class FindingKind : uint8_t {
  // The install-plan checks of a candidate over the installed set.
  FlaggedOlder,       // subject: candidate; an older build in flagged state
  NewerInstalled,     // subject: candidate; other: the newer installed package
  AlreadyInstalled,   // subject: candidate
  SkippedDowngrade,   // subject: candidate; other: the older installed package
  BelowMinimum,       // subject: candidate; other: the lowest base-system version
  WrongArchitecture,  // subject: candidate; other: the machine's; third: the candidate's
  MissingDependency,  // subject: candidate; other: what it needs
  Conflict,           // subject: candidate; other: the enabled package it conflicts with
  // Selection of the package files found.
  NotAllowed,         // subject: below the downgrade limit
  NewerFound,         // subject: superseded by a newer related file
  OlderFound,         // subject: superseded by an older related file (downgrade run)
  SameVersionFound,   // subject: the same version is in another file (the run says nothing)
  FlaggedOlderFile,   // subject: an older build in flagged state
  // The structure of a bundle and of its members.
  BundleRelations,    // subject: a bundle with depends, provides or conflicts
  MemberNamedAsBundle,  // subject: a member with the bundle's name
  MemberRefused,      // subject: a member the checks refuse that is not installed
  MemberFailed,       // subject: the bundle one of whose members failed
  NoMember,           // subject: a bundle without members
  // The end of the run.
  MissingName,        // subject: a name no package serves any longer
  NothingInstalled,   // no installed package would be left
};

struct Finding {
  FindingKind kind = FindingKind::AlreadyInstalled;
  std::string subject;
  std::string other;
  std::string third;
  // The install flag that tolerates it (InstallFlag bits); 0 when nothing
  // does.
  uint32_t toleratedBy = 0;
};
