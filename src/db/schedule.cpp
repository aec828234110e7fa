#include "db/schedule.h"

#include <fstream>

#include "model/layout.h"
#include "model/package.h"
#include "platform/files.h"

std::string schedulePath(const std::string& name) { return layout::schedulePath(name); }

void readSchedule(Package& package) {
  std::ifstream in;
  std::string word;
  if (!openForReading(in, schedulePath(package.name), FileAccept::RegularOrDirectory) ||
      !(in >> word))
    return;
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
