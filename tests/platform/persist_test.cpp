#include "platform/persist.h"

#include <gtest/gtest.h>

namespace {

// A component with one property of each kind and one binary property.
class TSample : public TComponent {
 public:
  using TComponent::TComponent;
  const char* ClassName() const override { return "TSample"; }
  void ReadProperty(const std::string& name, TReader& r) override {
    if (name == "Count") count = r.ReadInteger();
    else if (name == "Text") text = r.ReadString();
    else if (name == "On") on = r.ReadBoolean();
    else if (name == "Mode") mode = r.ReadIdent();
    else if (name == "Options") options = r.ReadSet();
    else if (name == "Lines") lines = r.ReadStrings();
    else TComponent::ReadProperty(name, r);
  }
  void DefineProperties(TReader& r) override {
    r.DefineBinaryProperty(
        "Data", [this](TStream& s) { data.resize(size_t(s.Size())); s.ReadBuffer(data.data(), data.size()); });
  }
  static void Write(TComponent& component, TWriter& w) {
    auto& sample = static_cast<TSample&>(component);
    w.WriteInteger("Count", sample.count);
    w.WriteString("Text", sample.text);
    w.WriteBoolean("On", sample.on);
    w.WriteIdent("Mode", sample.mode);
    w.WriteSet("Options", sample.options);
    w.WriteStrings("Lines", sample.lines);
    if (!sample.data.empty())
      w.WriteBinary("Data", [&sample](TStream& s) { s.WriteBuffer(sample.data.data(), sample.data.size()); });
  }
  int32_t count = 0;
  std::string text, mode = "mA";
  bool on = false;
  std::vector<std::string> options, lines;
  std::vector<uint8_t> data;
};

class TRoot : public TComponent {
 public:
  using TComponent::TComponent;
  const char* ClassName() const override { return "TRoot"; }
};

std::vector<uint8_t> Save(TRoot& root) {
  RegisterComponentWriter("TSample", TSample::Write);
  TMemoryStream out;
  TWriter(out).WriteRootComponent(root);
  return out.Bytes();
}

}  // namespace

TEST(Persist, ComponentsRoundTripWithEveryValueKind) {
  RegisterComponentClass<TSample>("TSample");
  TRoot root(nullptr);
  root.SetName("Root1");
  auto* a = new TSample(&root);
  a->SetName("a");
  a->count = -11;
  // The explicit length keeps the zero byte: built from the literal alone, the string would end
  // after "x".
  a->text = std::string("x\0y", 3);
  a->on = true;
  a->mode = "mB";
  a->options = {"One", "Two"};
  // The empty middle item would expose a reader that takes an empty string for the end of the
  // list.
  a->lines = {"first", "", "third"};
  a->data = {0, 1, 2, 255};
  auto* b = new TSample(&root);
  b->SetName("b");
  std::vector<uint8_t> bytes = Save(root);

  TRoot loaded(nullptr);
  TMemoryStream in(bytes);
  TReader(in).ReadRootComponent(loaded);
  EXPECT_EQ(loaded.Name(), "Root1");
  ASSERT_EQ(loaded.ComponentCount(), 2u);
  auto* la = dynamic_cast<TSample*>(loaded.FindComponent("a"));
  ASSERT_NE(la, nullptr);
  EXPECT_EQ(la->count, -11);
  EXPECT_EQ(la->text, a->text);
  EXPECT_TRUE(la->on);
  EXPECT_EQ(la->mode, "mB");
  EXPECT_EQ(la->options, a->options);
  EXPECT_EQ(la->lines, a->lines);
  EXPECT_EQ(la->data, a->data);
  EXPECT_TRUE(dynamic_cast<TSample*>(loaded.FindComponent("b"))->data.empty());
}

TEST(Persist, FailuresNameTheComponentAndPropertyAndKeepNoHalfObjects) {
  RegisterComponentClass<TSample>("TSample");
  TRoot root(nullptr);
  auto* a = new TSample(&root);
  a->SetName("fs_a");
  a->data = {1, 2, 3};
  std::vector<uint8_t> bytes = Save(root);

  // Every truncation fails cleanly with a read error.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    TRoot loaded(nullptr);
    TMemoryStream in(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
    EXPECT_THROW(TReader(in).ReadRootComponent(loaded), EReadError) << cut;
  }
  // A failing binary reader is reported as the form reader's error.
  class TFailing : public TSample {
   public:
    using TSample::TSample;
    void DefineProperties(TReader& r) override {
      r.DefineBinaryProperty("Data", [](TStream&) { throw Exception("Wrong file type"); });
    }
  };
  RegisterComponentClass<TFailing>("TSample");
  TRoot loaded(nullptr);
  TMemoryStream in(bytes);
  try {
    TReader(in).ReadRootComponent(loaded);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Error reading fs_a.Data: Wrong file type");
  }
  EXPECT_EQ(loaded.ComponentCount(), 1u);  // owned, so destroyed with the root
  RegisterComponentClass<TSample>("TSample");
}
