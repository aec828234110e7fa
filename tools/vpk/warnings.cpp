// The warnings of a build: what the installer does with the file that its
// author may not expect.
#include <string>
#include <vector>

#include "model/package.h"
#include "model/version.h"
#include "package/signature.h"
#include "ui/console.h"
#include "vpk/build.h"

namespace vpk {
namespace {

// Gives "path:line" when the description recorded the key's line, else just the description path.
std::string place(const PackagePlan& plan, const char* key) {
  auto it = plan.description.keyLines.find(key);
  if (it == plan.description.keyLines.end()) return plan.descriptionPath;
  return plan.descriptionPath + ":" + std::to_string(it->second);
}

// Bulk data alone is enough to count as image-only, even without the image-only flag.
bool isImageOnly(const Description& d) { return d.imageOnly || d.bulkData.has_value(); }

// Carries the recipe's provides list so providesInRange sees what the member would declare, not
// only its name and version.
PackageInfo recordOf(const PackageRecipe& recipe) {
  PackageInfo record(recipe.name);
  record.version = recipe.version;
  if (recipe.provides) record.provides = *recipe.provides;
  return record;
}

// Warnings are appended to out in a fixed order; the caller decides whether the note is ever
// shown.
void packageWarnings(const PackagePlan& plan, bool noteShown, std::vector<std::string>& out) {
  const Description& d = plan.description;
  const PackageRecipe& r = d.recipe;
  std::string text = r.name + "-" + versionText(r.version);
  // A package with no entries is fine when image-only, since it has nothing to install anyway.
  if (plan.entries.empty() && !isImageOnly(d))
    out.push_back(plan.descriptionPath + ": " + text + " has no files: it installs nothing");
  if (r.note && !noteShown)
    out.push_back(place(plan, "note") + ": the note of " + text +
                  " is never shown: only image-only packages, bundles and members of image-only "
                  "bundles show theirs");
  // Any change made by escaping means the note holds characters that the listing will show
  // differently from the text written.
  if (r.note && escapeControls(*r.note) != *r.note)
    out.push_back(place(plan, "note") + ": the note of " + text +
                  " holds control characters, which the package listing shows escaped: \"" +
                  escapeControls(*r.note) + "\"");
  if (r.signature == SignatureKind::None)
    out.push_back(place(plan, "signature") + ": " + text + " has no signature: the installer refuses it");
  else if (r.signature == SignatureKind::Legacy && !legacySignatureAllowed(r.name, r.version, false))
    out.push_back(place(plan, "signature") + ": " + text +
                  " has only a legacy signature, which the installer refuses for this version "
                  "(it accepts one for branding and for versions up to 6.46.8, 6.47 to 6.48 and 7.0 "
                  "to 7.1beta3, never on a secure system)");
}

}  // namespace

std::vector<std::string> buildWarnings(const BuildPlan& plan) {
  std::vector<std::string> out;
  const Description& top = plan.top.description;
  // A plain package shows its note only when it is image-only itself.
  if (plan.kind == DescriptionKind::Package) {
    packageWarnings(plan.top, isImageOnly(top), out);
    return out;
  }
  if (!isImageOnly(top))
    out.push_back(plan.top.descriptionPath + ": bundle " + top.recipe.name +
                  " is not image-only: it installs, and the next run uninstalls it with its members "
                  "(add \"image-only: yes\")");
  for (size_t i = 0; i < plan.members.size(); ++i) {
    const PackagePlan& member = plan.members[i];
    const PackageRecipe& r = member.description.recipe;
    // A member's note counts as shown when either the bundle or the member is image-only.
    packageWarnings(member, isImageOnly(top) || isImageOnly(member.description), out);
    if (!r.depends) continue;
    for (const DependencyRecord& d : *r.depends) {
      // Only later members are checked, and the break stops at the first match, so each dependency
      // gives at most one warning; for members [A depends on B, B], i=0 and j=1 match and the
      // warning asks for B first.
      for (size_t j = i + 1; j < plan.members.size(); ++j) {
        PackageInfo later = recordOf(plan.members[j].description.recipe);
        if (!versionInRange(later, d) && !providesInRange(later, d)) continue;
        out.push_back(place(member, "depends") + ": member " + r.name + " depends on " + refText(d) +
                      ", which member " + later.name +
                      " provides only after it: the installer refuses the bundle (list " +
                      later.name + " first)");
        break;
      }
    }
  }
  return out;
}

}  // namespace vpk
