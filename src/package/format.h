// The package container format: magics, part types and the fixed sizes of
// its records, shared by the reader, the writer and the package tool.
// Every integer in a package file is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

// File header: u32 magic, u32 length of everything after the header.
constexpr uint32_t kPackageMagic = 0xBAD0F11E;
// A package installed without a database entry and without replacing an
// installed package of the same name.
constexpr uint32_t kUnrecordedMagic = 0xA1100FFB;
// Magic reported when the file header could not be read.
constexpr uint32_t kNoMagic = 0xFFFFFFFF;
constexpr size_t kFileHeaderSize = 8;

// Part header: u16 type, u32 size of the data that follows.
constexpr size_t kPartHeaderSize = 6;

namespace part {
constexpr int32_t Header = 1;
constexpr int32_t Text2 = 2;
constexpr int32_t Depends = 3;
constexpr int32_t Payload = 4;
constexpr int32_t Signature = 9;
constexpr int32_t Architecture = 16;
constexpr int32_t Conflicts = 17;
constexpr int32_t BundleHeader = 18;
constexpr int32_t Provides = 19;
constexpr int32_t MemberList = 20;
constexpr int32_t BulkData = 21;
constexpr int32_t Note = 23;
constexpr int32_t Text24 = 24;
constexpr int32_t DigestSelector = 25;  // its header switches the digest to SHA-256
// Repository index (see index.h): its header, one entry per package file and
// one per member of a bundle file.
constexpr int32_t IndexHeader = 26;
constexpr int32_t IndexEntry = 27;
constexpr int32_t IndexMember = 28;
}  // namespace part

// Header part and bundle header part: name[16], version, build time, 8 bytes
// not read, then optional flags.
constexpr size_t kNameSize = 16;
constexpr size_t kHeaderPartMinSize = 32;
constexpr size_t kHeaderFlagsSize = 4;
constexpr size_t kHeaderVersionOffset = 16;
constexpr size_t kHeaderBuildTimeOffset = 20;
constexpr size_t kHeaderFlagsOffset = 32;

// Record lists (depends, provides, conflicts, bundle member list): u16 count,
// then count records of name[16], minVersion, 4 bytes not read, maxVersion,
// priority (signed).
constexpr size_t kRecordCountSize = 2;
constexpr size_t kRecordSize = 32;
constexpr size_t kRecordMinVersionOffset = 16;
constexpr size_t kRecordMaxVersionOffset = 24;
constexpr size_t kRecordPriorityOffset = 28;

// Payload entry header inside the inflated payload: u16 mode, 21 bytes not
// read, u8 hardware class, u32 data size, u16 name length; then the name and
// the data.
constexpr size_t kEntryHeaderSize = 30;
constexpr size_t kEntryClassOffset = 23;
constexpr size_t kEntryDataSizeOffset = 24;
constexpr size_t kEntryNameLengthOffset = 28;
// A text part (note, architecture and the other texts) is held up to this
// size; the rest of it is passed over.
constexpr uint32_t kMaxTextPartSize = 64u << 10;

// Budgets of a payload, whether it is signed or not: a payload is unpacked
// and staged before the signature after it is checked, so what an unsigned
// one may cost is bounded by them (within 64 MiB of memory, however many
// entries it claims). The largest packages of the system hold a few
// thousand files with names of a few dozen bytes; the budgets leave ten
// times that:
// - at most kMaxPayloadEntries entries of any kind in one payload;
// - an entry name at most as long as a path can be;
// - the names of the files staged from one payload add up to at most
//   kEntryNamesBudget (32,768 names of 128 bytes);
// - no two files staged from one payload have the same target.
constexpr uint32_t kMaxPayloadEntries = 32768;
constexpr size_t kMaxEntryNameSize = 4095;
constexpr size_t kEntryNamesBudget = 4u << 20;
// A bundle carries at most this many member packages (the system's bundle
// has a few dozen).
constexpr size_t kMaxBundleMembers = 256;
constexpr uint32_t kModeTypeMask = 0xF000;
constexpr uint32_t kModeRegular = 0x8000;

// Signature part: legacy signature in the first 68 bytes, EdDSA signature in
// the next 64 when the part holds at least 132 bytes.
constexpr size_t kLegacySignatureSize = 68;
constexpr size_t kFullSignatureSize = 132;

// Repository index. Its header part: u32 format, u32 serial, u32 date, u32
// number of entries.
constexpr uint32_t kIndexFormat = 1;
constexpr size_t kIndexHeaderSize = 16;
// An entry part: the 36 bytes of a header part with flags, then u32 file
// size, the file's SHA-256, u32 entry flags, and the file name (the rest of
// the part). A member part holds the 36 header bytes alone.
constexpr size_t kIndexHeaderFieldsSize = kHeaderPartMinSize + kHeaderFlagsSize;
constexpr size_t kIndexFileSizeOffset = 36;
constexpr size_t kIndexSha256Offset = 40;
constexpr size_t kIndexEntryFlagsOffset = 72;
constexpr size_t kIndexFileNameOffset = 76;
constexpr size_t kSha256Size = 32;
constexpr uint32_t kIndexEntryBundle = 1;
constexpr uint32_t kIndexEntryImageOnly = 2;
constexpr uint32_t kIndexEntryUnrecorded = 4;
// File names are at most this long; an index holds at most kMaxIndexEntries
// entries and a bundle at most kMaxIndexMembers members.
constexpr size_t kMaxIndexFileName = 255;
constexpr uint32_t kMaxIndexEntries = 1000000;
constexpr uint32_t kMaxIndexMembers = 1000;
