// The system's text for an error code (files.h), apart from files.cpp so
// that a program that needs only the text does not link the file services
// with it.
#include "platform/exceptions.h"
#include "platform/files.h"

namespace files {

std::string SystemErrorText(uint32_t code) {
  std::string message = SystemMessage(code);
  return message.empty() ? Format("system error %lu", static_cast<unsigned long>(code)) : message;
}

}  // namespace files
