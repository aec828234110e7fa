/*
 * Turns the first word of a package's schedule file into its pending action; enable and disable
 * also mark that choice as the user's own.
 */
#include "db/schedule.h"

#include "model/layout.h"
#include "model/package.h"
#include "platform/file_stream.h"

std::string schedulePath(const std::string& name) { return layout::schedulePath(name); }

void readSchedule(Package& package) {
  FileReader in;
  std::string word;
  if (!in.open(schedulePath(package.name), FileAccept::RegularOrDirectory) ||
      !(in >> word))
    return;
  // An uninstall leaves userSet as it was; only enable and disable set it.
  if (word == "uninstall") {
    package.action = ScheduledAction::Uninstall;
  } else if (word == "enable") {
    package.action = ScheduledAction::Enable;
    package.userSet = true;
  } else if (word == "disable") {
    package.action = ScheduledAction::Disable;
    package.userSet = true;
  }
}
