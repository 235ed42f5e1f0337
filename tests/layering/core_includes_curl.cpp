// Built by the curl_layering tests with one library's include folders, which
// expect this include to stop at the fence: only the FTP library sees libcurl.
#include <curl/curl.h>
