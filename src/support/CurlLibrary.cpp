// libcurl, loaded the first time a download starts rather than when the program starts: curl
// brings in its TLS, LDAP, SSH and other libraries (some 3 MB resident), which only the update
// check uses. The functions here stand in for libcurl's own and forward to it.
#include <curl/curl.h>

#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

namespace {

void* library()
{
    static std::once_flag once;
    static void* handle = nullptr;
    std::call_once(once, [] { handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL); });
    return handle;
}

// libcurl's `name`, typed as its declaration; null when the library is missing.
template <typename Function>
Function resolve(Function, const char* name)
{
    void* handle = library();
    return handle ? reinterpret_cast<Function>(::dlsym(handle, name)) : nullptr;
}

}  // namespace

// Each stand-in looks its function up once; the static is thread-safe. Without libcurl each
// answers as libcurl does when it cannot start.
#define TELVANE_CURL(name, failed, ...)                 \
    static const auto target = resolve(&::name, #name); \
    return target ? target(__VA_ARGS__) : failed

extern "C" {

CURLcode curl_global_init(long flags) { TELVANE_CURL(curl_global_init, CURLE_FAILED_INIT, flags); }

CURL* curl_easy_init(void) { TELVANE_CURL(curl_easy_init, nullptr); }

void curl_easy_cleanup(CURL* curl)
{
    static const auto target = resolve(&::curl_easy_cleanup, "curl_easy_cleanup");
    if (target && curl)
        target(curl);
}

CURLcode curl_easy_perform(CURL* curl) { TELVANE_CURL(curl_easy_perform, CURLE_FAILED_INIT, curl); }

const char* curl_easy_strerror(CURLcode code) { TELVANE_CURL(curl_easy_strerror, "libcurl is not installed", code); }

// The option's number says the type of its one argument.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...)
{
    static const auto target = resolve(&::curl_easy_setopt, "curl_easy_setopt");
    if (!target)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, option);
    CURLcode code;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        code = target(curl, option, va_arg(arguments, long));
    else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        code = target(curl, option, va_arg(arguments, curl_off_t));
    else
        code = target(curl, option, va_arg(arguments, void*));
    va_end(arguments);
    return code;
}

// Every piece of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...)
{
    static const auto target = resolve(&::curl_easy_getinfo, "curl_easy_getinfo");
    if (!target)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, info);
    CURLcode code = target(curl, info, va_arg(arguments, void*));
    va_end(arguments);
    return code;
}

CURLU* curl_url(void) { TELVANE_CURL(curl_url, nullptr); }

void curl_url_cleanup(CURLU* handle)
{
    static const auto target = resolve(&::curl_url_cleanup, "curl_url_cleanup");
    if (target && handle)
        target(handle);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags)
{
    TELVANE_CURL(curl_url_set, CURLUE_OUT_OF_MEMORY, handle, what, part, flags);
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags)
{
    TELVANE_CURL(curl_url_get, CURLUE_OUT_OF_MEMORY, handle, what, part, flags);
}

void curl_free(void* pointer)
{
    static const auto target = resolve(&::curl_free, "curl_free");
    if (target && pointer)
        target(pointer);
}

}  // extern "C"
