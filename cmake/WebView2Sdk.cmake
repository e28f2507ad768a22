# The Edge WebView2 SDK for the Windows build: restored from NuGet by tools/windows/build-deps
# (at the version pinned in tools/windows/webview2-sdk.csproj) into build/windows-deps/nuget.
#
# Defines the interface target `zentik_webview2_sdk` (the package's native headers) and
# ZENTIK_WEBVIEW2_LOADER_DLL, the x64 `WebView2Loader.dll` that ships beside zentik.exe.
file(READ "${PROJECT_SOURCE_DIR}/tools/windows/webview2-sdk.csproj" zentik_webview2_csproj)
if(NOT zentik_webview2_csproj MATCHES "Include=\"Microsoft.Web.WebView2\" Version=\"([^\"]+)\"")
  message(FATAL_ERROR "tools/windows/webview2-sdk.csproj names no version of Microsoft.Web.WebView2")
endif()
set(ZENTIK_WEBVIEW2_VERSION "${CMAKE_MATCH_1}")

get_filename_component(zentik_nuget_dir "${ZENTIK_WINDOWS_DEPS_PREFIX}/../nuget" ABSOLUTE)
set(ZENTIK_WEBVIEW2_SDK "${zentik_nuget_dir}/microsoft.web.webview2/${ZENTIK_WEBVIEW2_VERSION}"
    CACHE PATH "The restored Microsoft.Web.WebView2 package")
if(NOT EXISTS "${ZENTIK_WEBVIEW2_SDK}/build/native/include/WebView2.h")
  message(FATAL_ERROR "The WebView2 SDK ${ZENTIK_WEBVIEW2_VERSION} is not at ${ZENTIK_WEBVIEW2_SDK}: "
                      "run tools/windows/build-deps first")
endif()
set(ZENTIK_WEBVIEW2_LOADER_DLL "${ZENTIK_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll")

add_library(zentik_webview2_sdk INTERFACE)
# The SDK's headers are Microsoft's: their warnings are not ours to see.
target_include_directories(zentik_webview2_sdk SYSTEM INTERFACE
  "${ZENTIK_WEBVIEW2_SDK}/build/native/include"
  "${PROJECT_SOURCE_DIR}/shell/win32/sdk_shim")
