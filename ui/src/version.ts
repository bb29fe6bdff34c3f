// The app's version, written once in the build (CMake's project version) and handed to the pages.
declare const __VELKOR_VERSION__: string;

export const appVersion: string = __VELKOR_VERSION__;
