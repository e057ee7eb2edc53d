import { describe, expect, it } from "vitest";
import { handedServiceOrigin } from "./pageConfig";

function entryDocument(meta: string): Document {
  return new DOMParser().parseFromString(`<!doctype html><html><head>${meta}</head><body></body></html>`, "text/html");
}

describe("the service origin the native side hands over", () => {
  it.each([
    ['<meta name="kavro-service-api-origin" content="https://127.0.0.1:40002">', "https://127.0.0.1:40002"],
    ["", null],
    ['<meta name="kavro-service-api-origin" content="">', null],
    ['<meta name="kavro-service-api-origin" content="http://127.0.0.1:40002">', null],
    ['<meta name="kavro-service-api-origin" content="https://127.0.0.1:40002/api">', null],
    ['<meta name="kavro-service-api-origin" content="javascript:alert(1)">', null],
    ['<meta name="other" content="https://127.0.0.1:40002">', null],
  ])("%s gives %s", (meta, want) => expect(handedServiceOrigin(entryDocument(meta))).toBe(want));
});
