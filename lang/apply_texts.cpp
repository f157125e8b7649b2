#include "lang/apply_texts.h"

#include "lang/string_lookup.h"
#include "lang/text_format.h"

namespace korvelin {

WindowTexts CollectWindowTexts() {
  WindowTexts texts;
  texts.donate_button = FormatText(u"# %s", {GetLngString(63)});
  texts.hint = GetLngString(22) + u"\r\n" + GetLngString(23);
  texts.title = GetBaseString(19);
  texts.status = GetLngString(14);
  texts.group = GetLngString(15);
  texts.link = GetBaseString(CurrentLng() == 0 ? 20 : 21);
  texts.hop_columns = {GetLngString(19), u"IP", GetLngString(20)};
  texts.message_column = GetLngString(21);
  texts.ping_column = GetLngString(45);
  texts.legend = {GetLngString(16), GetLngString(17), GetLngString(18)};
  return texts;
}

}  // namespace korvelin
