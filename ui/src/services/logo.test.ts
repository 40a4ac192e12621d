import { describe, expect, it } from "vitest";
import { logoRefusal } from "./logo";

describe("logoRefusal", () => {
  const drawn = [
    "data:image/png;base64,iVBORw0KGgo=",
    "DATA:IMAGE/PNG;BASE64,iVBORw0KGgo=",
    "data:image/gif;base64,R0lGODlh",
    "data:image/webp;base64,UklGRg==",
    "https://cdn.quenby.example/logo.svg",
  ];
  it.each(drawn)("draws %s", (logo) => expect(logoRefusal(logo)).toBeNull());

  const notDrawn: [string, string][] = [
    ["data:image/svg+xml;base64,PHN2Zy8+", "a data address that is not a base64 PNG, JPEG, GIF or WebP image"],
    ["data:image/svg+xml,<svg/>", "a data address that is not a base64 PNG, JPEG, GIF or WebP image"],
    ["data:image/png,rawbytes", "a data address that is not a base64 PNG, JPEG, GIF or WebP image"],
    ["data:image/png;base64,iVBO Rw0K", "a data address that is not a base64 PNG, JPEG, GIF or WebP image"],
    ["data:text/html;base64,PGgxPg==", "a data address that is not a base64 PNG, JPEG, GIF or WebP image"],
    [" data:image/svg+xml,<svg/>", "an address of the scheme data"],
    ["http://cdn.quenby.example/logo.png", "an address of the scheme http"],
    ["javascript:alert(1)", "an address of the scheme javascript"],
    ["/assets/logo.png", "not an address"],
    ["", "not an address"],
  ];
  it.each(notDrawn)("does not draw %j: %s", (logo, reason) => expect(logoRefusal(logo)).toBe(reason));
});
