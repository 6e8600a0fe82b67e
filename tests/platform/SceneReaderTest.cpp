// Scene files: trees, fields, references, templates and bindings come out right; every broken
// file is rejected with a message that names the file and the place.
#include "PresentTestSupport.h"
#include "platform/Animator.h"
#include "platform/Button.h"
#include "platform/GraphicWalker.h"
#include "platform/Graphic.h"
#include "platform/Package.h"
#include "platform/ScrollRect.h"
#include "platform/Text.h"
#include "platform/scene/ComponentRegistry.h"
#include "platform/scene/SceneReader.h"

namespace platform::testing {
namespace {

using scene::SceneReader;

// A screen component as later code writes them: fields and bindable operations described.
class Greeter : public ComponentOf<Greeter> {
 public:
  // The scene gives this as a path to a node. The reader looks there for a component of the
  // field's type, here Text.
  Ref<Text> label;
  // Filled from a { "template": name } object and not from a path.
  Ref<Node> card_prefab;
  std::vector<int> counts;
  // Left out of the description below, so it is not a scene field. The bindable operations write
  // to it, which lets tests see which ran, in what order and with which argument.
  std::vector<std::string> calls;
  void Hello() { calls.push_back("Hello()"); }
  void ClickLogin(const std::string& from) { calls.push_back("ClickLogin(" + from + ")"); }
  void Pick(int index) { calls.push_back("Pick(" + std::to_string(index) + ")"); }
  std::string TypeName() const override { return "Greeter"; }
  // The second list names the public members that can be looked up by name: data members become
  // scene fields, and member functions become operations that onClick can bind. A member missing
  // here is unknown to the reader, even if it is public.
  BOOST_DESCRIBE_CLASS(Greeter, (), (label, card_prefab, counts, Hello, ClickLogin, Pick), (), ())
};

// A namespace-scope constant with a lambda initializer, so the type is registered before any test
// body runs. The string is the name scenes give under "component".
const bool kRegistered = [] {
  scene::ComponentRegistry::Instance().Register<Greeter>("Greeter");
  return true;
}();

// The scene that has to load in full. Paths in it start at the top node, such as "Canvas/Hello",
// while those in a template start at the template's own root, so Card's label is just "Title". The
// last ClickLogin binding gives no "arg", to show what the operation then receives.
const char* kGood = R"(
// comments are allowed
{
  "templates": [
    { "name": "Card", "size": [100, 50],
      "components": [ { "component": "Button",
                        "onClick": [ { "target": "", "component": "Greeter", "method": "Pick", "arg": 7 } ] },
                      { "component": "Greeter", "label": "Title" } ],
      "children": [ { "name": "Title", "components": [ { "component": "Text", "text": "card" } ] } ] }
  ],
  "nodes": [
    { "name": "Canvas", "anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0],
      "components": [ { "component": "Canvas", "sortingOrder": 3 } ],
      "children": [
        { "name": "Hello", "position": [10, 20], "rotation": 30, "scale": [-1, 1], "active": false,
          "components": [ { "component": "Text", "text": "你好", "fontSize": 40, "alignment": "UpperLeft",
                            "color": "#FF000080" } ] },
        { "name": "Screen",
          "components": [ { "component": "Greeter", "label": "Canvas/Hello", "card_prefab": { "template": "Card" },
                            "counts": [1, 2, 3] } ] },
        { "name": "Go", "components": [
          { "component": "Image", "sprite": "sprites/marker", "type": "Filled", "fillAmount": 0.25 },
          { "component": "Button", "onClick": [
            { "target": "Canvas/Screen", "component": "Greeter", "method": "ClickLogin", "arg": "menu" },
            { "target": "Canvas/Screen", "component": "Greeter", "method": "Hello" },
            { "target": "Canvas/Screen", "component": "Greeter", "method": "ClickLogin" } ] } ] }
      ] }
  ]
})";

class SceneReaderTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture, and so a new App, for each test; nodes loaded by one test never
  // reach another.
  void SetUp() override { UseHeadlessEnvironment(); }
  App app;
};

TEST_F(SceneReaderTest, BuildsTheTreeWithFieldsReferencesAndBindings) {
  Status s = SceneReader::Read(kGood, "good.scene.json", *app.sceneRoot());
  // Must be fatal, because the rest of the test uses nodes that exist only after a successful
  // read.
  ASSERT_TRUE(s) << s.error();
  Node* hello = app.FindNode("Canvas/Hello");
  ASSERT_NE(hello, nullptr);
  EXPECT_FALSE(hello->activeSelf());
  EXPECT_EQ(hello->anchoredPosition(), (Vec2{10, 20}));
  EXPECT_EQ(hello->localRotation(), 30);
  // The scene gives two numbers for the scale, and the third component comes out as 0.
  EXPECT_EQ(hello->localScale(), (Vec3{-1, 1, 0}));
  auto* text = hello->GetComponent<Text>();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text, "你好");
  EXPECT_EQ(text->fontSize, 40);
  EXPECT_EQ(text->alignment, TextAnchor::UpperLeft);
  EXPECT_TRUE(Near(text->color, {1, 0, 0, 1}));
  // Near ignores alpha, so it is checked separately: 80 in hexadecimal is 128, and 128 / 255 is
  // about 0.502.
  EXPECT_NEAR(text->color.a, 128 / 255.0f, 0.01);
  EXPECT_EQ(app.FindNode("Canvas")->GetComponent<Canvas>()->sortingOrder, 3);

  auto* greeter = app.FindNode("Canvas/Screen")->GetComponent<Greeter>();
  // The reference resolves although its target node is inactive.
  EXPECT_EQ(greeter->label.get(), text);
  EXPECT_EQ(greeter->counts, (std::vector<int>{1, 2, 3}));
  ASSERT_TRUE(greeter->card_prefab);
  EXPECT_FALSE(greeter->card_prefab->activeInHierarchy()) << "templates are not live";

  auto* image = app.FindNode("Canvas/Go")->GetComponent<Image>();
  ASSERT_TRUE(image->sprite);
  EXPECT_EQ(image->type, ImageType::Filled);
  EXPECT_FLOAT_EQ(image->fillAmount, 0.25f);

  auto* go = app.FindNode("Canvas/Go")->GetComponent<Button>();
  go->onClick.Invoke();
  // Clears only listeners added at run time. The three bindings from the scene therefore run once
  // for each Invoke, which makes six calls in the list below.
  go->onClick.RemoveAllListeners();  // scene bindings stay
  go->onClick.Invoke();
  EXPECT_EQ(greeter->calls, (std::vector<std::string>{"ClickLogin(menu)", "Hello()", "ClickLogin()",
                                                      "ClickLogin(menu)", "Hello()", "ClickLogin()"}));

  // A copy of the template points its references and bindings at itself.
  Node* card = Node::Instantiate(*greeter->card_prefab, app.FindNode("Canvas"));
  auto* card_greeter = card->GetComponent<Greeter>();
  // The copied label must point at the copy's own Title. If it kept the template's pointer,
  // changing one card's text would change the template.
  EXPECT_EQ(card_greeter->label.get(), card->Find("Title")->GetComponent<Text>());
  card->GetComponent<Button>()->onClick.Invoke();
  EXPECT_EQ(card_greeter->calls, (std::vector<std::string>{"Pick(7)"}));
  // Clicking the copy must not have run the operation on the template's Greeter.
  EXPECT_TRUE(greeter->card_prefab->GetComponent<Greeter>()->calls.empty());
}

TEST_F(SceneReaderTest, BrokenScenesNameTheFileAndThePlace) {
  struct Case {
    const char* what;
    std::string text;
    // Every fragment has to occur somewhere in the message.
    std::vector<std::string> fragments;
  };
  // The fragments name the place as well as the cause. For the unknown type, "node A/B" asks for
  // the full path, since "B" alone could be any of several nodes. Wrong references and bindings
  // also name the field. Add a case here with each new kind of scene error.
  const std::vector<Case> cases = {
      {"not JSON", "{ \"nodes\": [ ", {"bad.scene.json", "not valid JSON"}},
      {"unknown top key", R"({ "scenes": [] })", {"unknown key \"scenes\""}},
      {"unknown type", R"({ "nodes": [ { "name": "A", "children": [ { "name": "B",
          "components": [ { "component": "Sparkle" } ] } ] } ] })",
       {"node A/B", "unknown component type \"Sparkle\""}},
      {"unknown field", R"({ "nodes": [ { "name": "A", "components": [ { "component": "Text", "txet": "x" } ] } ] })",
       {"node A", "component Text", "unknown field \"txet\""}},
      {"bad value", R"({ "nodes": [ { "name": "A", "components": [ { "component": "Text", "fontSize": "big" } ] } ] })",
       {"node A", "field fontSize", "expected an integer"}},
      {"bad enum", R"({ "nodes": [ { "name": "A", "components": [ { "component": "Image", "fillMethod": "Radial" } ] } ] })",
       {"fillMethod", "unknown value \"Radial\""}},
      {"unknown node key", R"({ "nodes": [ { "name": "A", "colour": [1, 0, 0] } ] })", {"node A", "\"colour\""}},
      {"broken node ref", R"({ "nodes": [ { "name": "A", "components": [ { "component": "ScrollRect", "content": "A/Nope" } ] } ] })",
       {"node A", "component ScrollRect", "field content", "no node \"A/Nope\""}},
      {"ref of wrong type", R"({ "nodes": [ { "name": "A", "components": [ { "component": "Greeter", "label": "A" } ] } ] })",
       {"node A", "field label", "no component of the field's type"}},
      {"missing template", R"({ "nodes": [ { "name": "A", "components": [ { "component": "Greeter", "card_prefab": { "template": "X" } } ] } ] })",
       {"no template \"X\""}},
      {"missing sprite", R"({ "nodes": [ { "name": "A", "components": [ { "component": "Image", "sprite": "sprites/none" } ] } ] })",
       {"node A", "sprites/none"}},
      {"unknown method", R"({ "nodes": [ { "name": "A", "components": [ { "component": "Greeter" },
          { "component": "Button", "onClick": [ { "target": "A", "component": "Greeter", "method": "Bye" } ] } ] } ] })",
       {"node A", "field onClick", "no bindable operation \"Bye\""}},
      {"wrong argument", R"({ "nodes": [ { "name": "A", "components": [ { "component": "Greeter" },
          { "component": "Button", "onClick": [ { "target": "A", "component": "Greeter", "method": "Pick", "arg": "one" } ] } ] } ] })",
       {"Greeter.Pick takes an int"}},
      {"binding target missing", R"({ "nodes": [ { "name": "A", "components": [
          { "component": "Button", "onClick": [ { "target": "A", "component": "Greeter", "method": "Hello" } ] } ] } ] })",
       {"no Greeter on A"}},
  };
  for (const Case& c : cases) {
    // A new App for each case, so nodes built before an error cannot affect the next one.
    App fresh;
    Status s = SceneReader::Read(c.text, "bad.scene.json", *fresh.sceneRoot());
    // Fatal, because a successful Status has no error text for the checks below to examine.
    ASSERT_FALSE(s) << c.what;
    // rfind with position 0 tests that the message begins with this prefix; the fragments may
    // stand anywhere after it.
    EXPECT_EQ(s.error().rfind("scene bad.scene.json: ", 0), 0u) << c.what << ": " << s.error();
    for (const std::string& f : c.fragments)
      EXPECT_NE(s.error().find(f), std::string::npos) << c.what << ": " << s.error() << " lacks " << f;
  }
}

TEST_F(SceneReaderTest, SceneFromAPackageTakesItsSpritesFromThere) {
  // The path is built from a macro and so does not depend on the directory the tests are run from.
  auto p = Package::Open(std::string(TAVI_SOURCE_DIR) + "/tests/platform/fixtures/good.zip");
  ASSERT_TRUE(p) << p.error();
  Status s = SceneReader::ReadFromPackage(p.value(), "Home", *app.sceneRoot());
  ASSERT_TRUE(s) << s.error();
  auto* img = app.FindNode("Canvas/Pic")->GetComponent<Image>();
  ASSERT_TRUE(img->sprite);
  // A width of 64 shows that the image was really decoded, not just that a sprite object exists.
  EXPECT_EQ(img->sprite->texture()->width(), 64);
}

TEST_F(SceneReaderTest, AFailedSceneLeavesTheRunningOneInPlace) {
  // Registering a file that does not exist reports nothing here. The failure arrives later,
  // through the load's callback.
  SceneReader::RegisterFile(app, "missing", "/no/such/file.scene.json");
  // A starting text that shows up in the failure message if the callback never runs.
  std::string error = "not called";
  app.LoadSceneAsync("missing", [&](const std::string& e) { error = e; });
  // The load is asynchronous. One step must be enough for the error to arrive.
  app.Step(1.0 / 60);
  EXPECT_NE(error.find("/no/such/file.scene.json"), std::string::npos) << error;
  EXPECT_EQ(app.sceneName(), "");
}

}  // namespace
}  // namespace platform::testing

namespace platform::testing {
namespace {

TEST(ControlsSceneTest, EveryElementStaysInsideTheTvSafeArea) {
  UseHeadlessEnvironment();
  App app;
  Status s = scene::SceneReader::ReadFile(std::string(TAVI_SOURCE_DIR) + "/tests/tours/controls.scene.json",
                                          *app.sceneRoot());
  ASSERT_TRUE(s) << s.error();
  // 5% of the screen on every side may be cut off by a TV's overscan.
  const Rect safe{96, 54, 1920 - 192, 1080 - 108};
  int checked = 0;
  GraphicWalker::Walk(app, [&](const GraphicVisit& v) {
    Rect b = GraphicWalker::ScreenBounds(*v.graphic->node(), v.toScreen);
    // A clipped graphic is judged by the part that can be seen, so content scrolled out of its
    // view does not count as leaving the safe area, which spans x 96..1824 and y 54..1026.
    if (v.clip) b = *GraphicWalker::Intersect(v.clip, b);
    // Anything at least as large as the screen has to reach its edges, so it is skipped as a
    // background. Graphics with no visible area are skipped too.
    bool background = b.width >= 1920 && b.height >= 1080;
    // Returning ends only this visit; the walk goes on with the next graphic.
    if (background || b.width <= 0 || b.height <= 0) return;
    ++checked;
    EXPECT_TRUE(b.x >= safe.x && b.y >= safe.y && b.x + b.width <= safe.x + safe.width &&
                b.y + b.height <= safe.y + safe.height)
        << v.graphic->node()->Path() << " reaches into the overscan: " << b.x << ", " << b.y << ", " << b.width
        << " x " << b.height;
  });
  // Guards against an empty pass: if the walk found nothing, or the filters above dropped nearly
  // everything, no position check would have run.
  EXPECT_GT(checked, 15);
}

}  // namespace
}  // namespace platform::testing
