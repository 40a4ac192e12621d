import { describe, expect, it } from "vitest";
import { decodeJwtPayload } from "./jwt";

const b64url = (text: string) =>
  btoa(String.fromCharCode(...new TextEncoder().encode(text)))
    .replace(/\+/g, "-")
    .replace(/\//g, "_")
    .replace(/=+$/, "");

describe("decodeJwtPayload", () => {
  const payload = b64url(JSON.stringify({ email: "ann@quenby.example", sub: "x" }));
  const cases: { name: string; token: string; result: unknown }[] = [
    { name: "a complete token", token: `h.${payload}.sig`, result: { email: "ann@quenby.example" } },
    { name: "two parts, no signature", token: `h.${payload}`, result: { email: "ann@quenby.example" } },
    { name: "no dot at all", token: payload, result: null },
    // "{}" is 3 characters of base64url ("e30"), '{"a":1}' 10, and "eyJhY" 5.
    { name: "padding remainder 3", token: `h.${b64url("{}")}.s`, result: {} },
    { name: "padding remainder 2", token: `h.${b64url('{"a":1}')}.s`, result: {} },
    { name: "padding remainder 1", token: "h.eyJhY.s", result: null },
    { name: "base64url alphabet turned into the standard one", token: `h.${b64url('{"email":"a?>b@x"}')}.s`, result: { email: "a?>b@x" } },
    // Four blanks, so that the remainder stays as it was.
    { name: "white space inside the payload is skipped", token: `h.${payload.slice(0, 8)} \n\t ${payload.slice(8)}.s`, result: { email: "ann@quenby.example" } },
    { name: "a character outside the alphabet", token: `h.${payload.slice(0, -4)}*${payload.slice(-3)}.s`, result: null },
    { name: "a payload that is not JSON", token: `h.${b64url("not json")}.s`, result: null },
    { name: "the JSON value null", token: `h.${b64url("null")}.s`, result: null },
    { name: "an empty e-mail claim", token: `h.${b64url('{"email":""}')}.s`, result: {} },
    { name: "an e-mail claim null", token: `h.${b64url('{"email":null}')}.s`, result: {} },
    { name: "an e-mail claim 0", token: `h.${b64url('{"email":0}')}.s`, result: {} },
    { name: "no e-mail claim", token: `h.${b64url('{"sub":"u"}')}.s`, result: {} },
    { name: "UTF-8 text", token: `h.${b64url('{"email":"jürgen@ex.de"}')}.s`, result: { email: "jürgen@ex.de" } },
    { name: "an empty token", token: "", result: null },
  ];

  it.each(cases)("$name", ({ token, result }) => {
    expect(decodeJwtPayload(token)).toEqual(result);
  });

  it("lengthens a payload by the padding that its remainder asks for", () => {
    // Each of these lengths decodes only when padded as its remainder says.
    for (const text of ['{"email":"a@b"}', '{"email":"ab@b"}', '{"email":"abc@b"}']) {
      expect(decodeJwtPayload(`h.${b64url(text)}`)).toEqual(JSON.parse(text));
    }
  });
});
