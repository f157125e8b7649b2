// The language the user's locale asks for, as an index of the built-in language table.
//
// Threading: reads the environment; call it while no thread changes the environment.
#pragma once

namespace korvelin {

// The language index for the user's interface language: the language code of the first of
// LC_ALL, LC_MESSAGES and LANG that is set and not empty (de 0, en 1, el 2, sv 3, da 4, es 5,
// zh 6, ar 7, it 8); 1 (English) for any other code, for "C", "POSIX" and when none is set.
int DefaultLanguageIndex();

}  // namespace korvelin
