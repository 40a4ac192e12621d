import { afterEach, describe, expect, it, vi } from "vitest";
import { standardHost } from "../test/fakeHost";
import { bytesOf, PNG_BYTES, serveLogos, SVG_TEXT, type LogoAnswer } from "../test/logoServer";
import { imageTypeOf, knownLogo, loadLogo, logoRefusal, logoUndecodable } from "./logo";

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

describe("imageTypeOf", () => {
  const cases: [string, string, string | null][] = [
    ["a PNG", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR", "png"],
    ["a JPEG", "\xff\xd8\xff\xe0\0\x10JFIF", "jpeg"],
    ["a GIF of 1987", "GIF87a\x01\0", "gif"],
    ["a GIF of 1989", "GIF89a\x01\0", "gif"],
    ["a WebP", "RIFF\x24\0\0\0WEBPVP8 ", "webp"],
    ["an SVG", '<svg xmlns="http://www.w3.org/2000/svg"/>', null],
    ["an SVG after a PNG's name", "PNG<svg/>", null],
    ["a RIFF of sound", "RIFF\x24\0\0\0WAVEfmt ", null],
    ["a PNG's signature cut short", "\x89PNG\r\n\x1a", null],
    ["a JPEG's first two bytes", "\xff\xd8", null],
    ["nothing", "", null],
  ];
  it.each(cases)("takes %s for %j", (_name, text, type) => expect(imageTypeOf(bytesOf(text))).toBe(type));
});

const NOT_SHOWN = "WARN The organization's logo is not shown, the default logo is: ";
const png = (size: number) => {
  const bytes = new Uint8Array(size);
  bytes.set(PNG_BYTES);
  return bytes;
};
let addresses = 0;
/** An address no other case has settled: what the window draws is kept for the page's life. */
const fresh = (name: string) => `https://logo.tessaly.cloud/${++addresses}/${name}`;

describe("loadLogo", () => {
  const cases: { name: string; answer: LogoAnswer; drawn: string | null; line?: string }[] = [
    { name: "a PNG", answer: { body: PNG_BYTES }, drawn: `data:image/png;base64,${btoa(String.fromCharCode(...PNG_BYTES))}` },
    // The server's type counts for nothing either way.
    { name: "a PNG served as SVG", answer: { body: PNG_BYTES, contentType: "image/svg+xml" }, drawn: `data:image/png;base64,${btoa(String.fromCharCode(...PNG_BYTES))}` },
    { name: "a JPEG served as PNG", answer: { body: "\xff\xd8\xff\xdb" }, drawn: `data:image/jpeg;base64,${btoa("\xff\xd8\xff\xdb")}` },
    { name: "a GIF", answer: { body: "GIF89a\x01\0\x01\0" }, drawn: `data:image/gif;base64,${btoa("GIF89a\x01\0\x01\0")}` },
    { name: "a WebP", answer: { body: "RIFF\x04\0\0\0WEBP" }, drawn: `data:image/webp;base64,${btoa("RIFF\x04\0\0\0WEBP")}` },
    { name: "an SVG", answer: { body: SVG_TEXT, contentType: "image/svg+xml" }, drawn: null, line: "its image is not a PNG, JPEG, GIF or WebP image" },
    { name: "an SVG served as PNG", answer: { body: SVG_TEXT }, drawn: null, line: "its image is not a PNG, JPEG, GIF or WebP image" },
    { name: "an empty body", answer: { body: "" }, drawn: null, line: "its image is not a PNG, JPEG, GIF or WebP image" },
    { name: "a PNG one byte past 1 MiB", answer: { body: png(1024 * 1024 + 1) }, drawn: null, line: "its image is larger than 1048576 bytes" },
    { name: "a missing image", answer: { status: 404, body: "<h1>Not Found</h1>" }, drawn: null, line: "its image could not be fetched: the server answered 404" },
    { name: "a server that cannot be reached", answer: { failure: "error sending request for url (https://x): Could not resolve host" }, drawn: null, line: "its image could not be fetched: error sending request for url (https://x): Could not resolve host" },
  ];
  it.each(cases)("$name: draws the image by its own type, else the default logo with a line", async ({ name, answer, drawn, line }) => {
    const address = fresh(name);
    const host = standardHost();
    const asked = serveLogos(host, { [address]: answer });
    expect(knownLogo(address)).toBeUndefined();
    expect(await loadLogo(address)).toBe(drawn);
    expect(knownLogo(address)).toBe(drawn);
    expect(asked).toEqual([address]);
    expect(host.logLines()).toEqual(line === undefined ? [] : [NOT_SHOWN + line]);
  });

  it("draws a PNG of exactly 1 MiB, every byte of it", async () => {
    const address = fresh("large.png");
    const bytes = png(1024 * 1024).map((_, i) => (i < PNG_BYTES.length ? PNG_BYTES[i] : i * 7));
    serveLogos(standardHost(), { [address]: { body: bytes } });
    expect(await loadLogo(address)).toBe(`data:image/png;base64,${Buffer.from(bytes).toString("base64")}`);
  });

  it.each([
    { name: "one byte past 1 MiB", size: 1024 * 1024 + 1 },
    { name: "of 16 MiB", size: 16 * 1024 * 1024 },
  ])("refuses a PNG $name by its length, receiving no more of it than 1 MiB and a byte", async ({ size }) => {
    const address = fresh("huge.png");
    const host = standardHost();
    serveLogos(host, { [address]: { body: png(size) } });
    const received = vi.spyOn(host, "callback");
    expect(await loadLogo(address)).toBeNull();
    expect(host.callsTo("plugin:http|fetch_read_body").map((c) => (c.args as { limit?: number }).limit)).toEqual([1024 * 1024 + 1]);
    // The 17 pieces of 64 KiB that hold 1 MiB and a byte, and the end.
    expect(received).toHaveBeenCalledTimes(18);
    expect(host.logLines()).toEqual([`${NOT_SHOWN}its image is larger than 1048576 bytes`]);
  });

  it("leaves an address outside the HTTP scope to the host, which refuses it", async () => {
    const address = "https://logo.elsewhere.example/l.png";
    const host = standardHost();
    const asked = serveLogos(host, {});
    expect(await loadLogo(address)).toBeNull();
    expect(asked).toEqual([address]);
    expect(host.logLines()).toEqual([`${NOT_SHOWN}its image could not be fetched: url not allowed on the configured scope: ${address}`]);
  });

  it("fetches each address once in the page's life, whatever came of it", async () => {
    const [good, bad] = [fresh("good.png"), fresh("bad.svg")];
    const host = standardHost();
    const asked = serveLogos(host, { [good]: { body: PNG_BYTES }, [bad]: { body: SVG_TEXT } });
    const first = await Promise.all([loadLogo(good), loadLogo(good), loadLogo(bad), loadLogo(bad)]);
    const again = await Promise.all([loadLogo(good), loadLogo(bad)]);
    expect(again).toEqual([first[0], null]);
    expect(first[1]).toBe(first[0]);
    expect(asked).toEqual([good, bad]);
    expect(host.logLines()).toEqual([`${NOT_SHOWN}its image is not a PNG, JPEG, GIF or WebP image`]);
  });

  it("draws a raster data address as it is, without waiting or fetching", async () => {
    const address = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==";
    const host = standardHost();
    expect(knownLogo(address)).toBe(address);
    expect(await loadLogo(address)).toBe(address);
    expect(host.calls).toEqual([]);
  });

  it("gives an address the window would not draw the default logo, unfetched", async () => {
    const host = standardHost();
    expect(await loadLogo("http://logo.tessaly.cloud/l.png")).toBeNull();
    expect(knownLogo("http://logo.tessaly.cloud/l.png")).toBeNull();
    expect(host.logLines()).toEqual([`${NOT_SHOWN}its address is an address of the scheme http`]);
  });

  it("after a decoding failure draws the default logo, with one line", async () => {
    const [data, https] = ["data:image/png;base64,AAAAAAAA", fresh("undecodable.png")];
    const host = standardHost();
    serveLogos(host, { [https]: { body: PNG_BYTES } });
    await loadLogo(https);
    for (const address of [data, https, data]) await logoUndecodable(address);
    expect([knownLogo(data), knownLogo(https), await loadLogo(data)]).toEqual([null, null, null]);
    expect(host.logLines()).toEqual([`${NOT_SHOWN}its image cannot be decoded`, `${NOT_SHOWN}its image cannot be decoded`]);
  });
});

describe("loadLogo in a page loaded again after its web process ended", () => {
  afterEach(() => window.history.replaceState(null, "", "/"));

  it("draws the default logo for every address and fetches nothing", async () => {
    window.history.replaceState(null, "", "/?logo=default");
    const [data, https] = ["data:image/png;base64,iVBORw0KGgoAAAAN", fresh("after-crash.png")];
    const host = standardHost();
    const asked = serveLogos(host, { [https]: { body: PNG_BYTES } });
    expect([knownLogo(data), knownLogo(https)]).toEqual([undefined, undefined]);
    expect(await Promise.all([loadLogo(data), loadLogo(https), loadLogo(https)])).toEqual([null, null, null]);
    expect([knownLogo(data), knownLogo(https)]).toEqual([null, null]);
    expect(asked).toEqual([]);
    const line = `${NOT_SHOWN}the page was loaded again after its web process ended`;
    expect(host.logLines()).toEqual([line, line]);
  });

  it("takes any other value of logo, or none, for a first load", async () => {
    for (const search of ["?logo=defaults", "?logo=", "?Logo=default", "?other=default"]) {
      window.history.replaceState(null, "", `/${search}`);
      const address = fresh("first-load.png");
      serveLogos(standardHost(), { [address]: { body: PNG_BYTES } });
      expect(await loadLogo(address), search).not.toBeNull();
    }
  });
});
