// The program's entry: the toolkit's application macro creates CKovraneApp and runs it.
#include "app/kovraneapp.h"

wxIMPLEMENT_APP(Dunmere::CKovraneApp);
